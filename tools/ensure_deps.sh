# Sourced by the set-up scripts: installs the Debian and PyPI packages that
# the build and the tests need, skipping whatever is already there.
PY=${PYTHON:-python3}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

apt_missing=()
for pkg in g++ libeigen3-dev libfccp-dev libgtest-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || apt_missing+=("$pkg")
done
if [ ${#apt_missing[@]} -gt 0 ]; then
  echo "== apt-get install ${apt_missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${apt_missing[@]}" >/dev/null
fi

pip_missing=()
"$PY" -c "import pybind11, sys; sys.exit(0 if int(pybind11.__version__.split('.')[0]) == 3 else 1)" 2>/dev/null \
  || pip_missing+=("pybind11>=3,<4")
"$PY" -c "import scikit_build_core" 2>/dev/null || pip_missing+=("scikit-build-core>=0.10")
"$PY" -c "import numpy" 2>/dev/null || pip_missing+=(numpy)
"$PY" -c "import pytest" 2>/dev/null || pip_missing+=(pytest)
command -v cmake >/dev/null 2>&1 || pip_missing+=(cmake)
command -v ninja >/dev/null 2>&1 || pip_missing+=(ninja)
if [ ${#pip_missing[@]} -gt 0 ]; then
  echo "== pip install ${pip_missing[*]}"
  "$PY" -m pip install -q "${pip_missing[@]}"
fi
hash -r
