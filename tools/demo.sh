#!/usr/bin/env bash
# Main job: installs what is missing (only what the job needs: the compiler,
# Eigen, the CSV reader, pybind11, scikit-build-core, NumPy, Matplotlib, SciPy,
# CMake and Ninja), builds and installs the _corvane module, then simulates a LIBS
# spectrum from the shipped demo database with each of the four instruments
# (summary on the console, spectra in demo/out/ as CSV and a Matplotlib figure
# as PNG), and fits temperature, electron density and ratios to a noisy
# measurement (scipy.optimize.least_squares on the exact Jacobian).
# Extra arguments go to demo/run_demo.py (for example --points 70001).
set -euo pipefail
cd "$(dirname "$0")/.."
DEPS_FOR=demo
source tools/ensure_deps.sh

echo "== building and installing the _corvane module (pip install .: silent while it compiles)"
"$PY" -m pip install --no-build-isolation -q .

echo "== running the demo"
(cd demo && "$PY" run_demo.py "$@")
venv_note
