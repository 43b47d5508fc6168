#!/usr/bin/env bash
# Main job: installs what is missing, builds and installs the _corvane module,
# then simulates a LIBS spectrum from the shipped demo database with each of the
# four instruments (summary on the console, spectra in demo/out/ as CSV and PNG),
# and fits temperature, electron density and ratios to a noisy measurement.
# Extra arguments go to demo/run_demo.py (for example --points 70001).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh

"$PY" -c "import matplotlib" 2>/dev/null || "$PY" -m pip install -q matplotlib \
  || echo "(matplotlib not installed: the plot uses the built-in PNG writer)"

echo "== building and installing the _corvane module"
"$PY" -m pip install --no-build-isolation -q .

echo "== running the demo"
cd demo
"$PY" run_demo.py "$@"
