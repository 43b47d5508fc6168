# Sourced by the set-up scripts: installs the Debian and PyPI packages that
# the build and the demo need (Matplotlib draws the demo's figure, SciPy fits),
# and with DEPS_FOR=tests (the default) also those of the tests and checks
# (GoogleTest, clang-format, pytest with pytest-xdist, pytest-randomly and
# pytest-timeout, Ruff at the pinned RUFF_VERSION, and Dask
# distributed for the cluster recipe of docs/fitting.md, which the docs test
# runs); DEPS_FOR=demo installs only what the main job needs.  Skips
# whatever is already there, and sets PY to the Python interpreter to build and
# test with.
PY=${PYTHON:-python3}
# The formatter and linter of the Python files: one pinned version, so the
# check gives the same verdict on every machine.
RUFF_VERSION=0.17.7
DEPS_FOR=${DEPS_FOR:-tests}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

apt_missing=()
apt_wanted=(g++ libeigen3-dev libfccp-dev)
if [ "$DEPS_FOR" = tests ]; then apt_wanted+=(libgtest-dev clang-format); fi
for pkg in "${apt_wanted[@]}"; do
  installed "$pkg" || apt_missing+=("$pkg")
done
if ! command -v "$PY" >/dev/null 2>&1; then
  apt_missing+=(python3 python3-dev python3-venv python3-pip)
else
  # Headers for the extension and pip/venv, when the interpreter is Debian's own.
  "$PY" -c "import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h')))" \
    || apt_missing+=(python3-dev)
  "$PY" -m pip --version >/dev/null 2>&1 || apt_missing+=(python3-pip python3-venv)
fi
if [ ${#apt_missing[@]} -gt 0 ]; then
  echo "== apt-get install ${apt_missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${apt_missing[@]}" >/dev/null
fi

# An interpreter whose packages the system manages (EXTERNALLY-MANAGED) gets a
# virtual environment of its own under build/, which sees the system packages.
if "$PY" -c "import os, sys, sysconfig; sys.exit(not (sys.prefix == sys.base_prefix and os.path.exists(os.path.join(sysconfig.get_paths()['stdlib'], 'EXTERNALLY-MANAGED'))))"; then
  if [ ! -x build/venv/bin/python ]; then
    echo "== creating build/venv (the system Python is externally managed)"
    "$PY" -m venv --system-site-packages build/venv
  fi
  PY=$PWD/build/venv/bin/python
fi

pip_missing=()
# pip_wanted REQUIREMENT...: each requirement ("name>=1.0,<2") that the
# installed packages do not meet goes to pip_missing.
pip_wanted() {
  local req
  for req in "$@"; do
    "$PY" -c "import sys
from importlib.metadata import version
from pip._vendor.packaging.requirements import Requirement
r = Requirement(sys.argv[1])
sys.exit(not r.specifier.contains(version(r.name), prereleases=True))" "$req" 2>/dev/null || pip_missing+=("$req")
  done
}
"$PY" -c "import pybind11, sys; sys.exit(0 if int(pybind11.__version__.split('.')[0]) == 3 else 1)" 2>/dev/null \
  || pip_missing+=("pybind11>=3,<4")
"$PY" -c "import scikit_build_core" 2>/dev/null || pip_missing+=("scikit-build-core>=0.10")
"$PY" -c "import numpy" 2>/dev/null || pip_missing+=(numpy)
"$PY" -c "import matplotlib" 2>/dev/null || pip_missing+=(matplotlib)  # the demo's figure
"$PY" -c "import scipy" 2>/dev/null || pip_missing+=(scipy)  # the demo's fit; test oracles (Faddeeva function)
if [ "$DEPS_FOR" = tests ]; then
  # pytest and its plugins from the versions the test command was measured
  # with, within their major versions: xdist spreads the test files over the
  # CPUs (tests/scheduling.py reaches into its file-at-a-time scheduling),
  # randomly shuffles them (the same seed, the same order), timeout fails a
  # test that hangs; pytest 9 ends a process that hangs in native code
  # (faulthandler_exit_on_timeout, pyproject.toml).  pytest-randomly 5 needs
  # Python 3.11 or later; its orders differ from those of its earlier versions.
  pip_wanted "pytest>=9.0,<10" "pytest-xdist>=3.9,<4" "pytest-randomly>=5.1,<6" "pytest-timeout>=2.4,<3"
  [ "$("$PY" -m ruff --version 2>/dev/null)" = "ruff $RUFF_VERSION" ] || pip_missing+=("ruff==$RUFF_VERSION")
  "$PY" -c "import dask.distributed" 2>/dev/null || pip_missing+=("dask[distributed]")  # docs/fitting.md's cluster
fi
# CMakePresets.json (version 3) needs CMake 3.21 or later.
cmake_new_enough() {
  command -v cmake >/dev/null 2>&1 &&
    printf '3.21\n%s\n' "$(cmake --version | head -n 1 | grep -Eo '[0-9]+\.[0-9]+' | head -n 1)" | sort -C -V
}
cmake_new_enough || pip_missing+=("cmake>=3.21")
command -v ninja >/dev/null 2>&1 || pip_missing+=(ninja)
if [ ${#pip_missing[@]} -gt 0 ]; then
  echo "== pip install ${pip_missing[*]}"
  "$PY" -m pip install -q "${pip_missing[@]}"
fi
# cmake and ninja installed by pip into a venv live beside its interpreter.
case "$PY" in */*) PATH="$(dirname "$PY"):$PATH" ;; esac
hash -r

# Where the set-up made a virtual environment, the module lives there only.
venv_note() {
  if [ "$PY" = "$PWD/build/venv/bin/python" ]; then
    echo "(the _corvane module is installed for $PY: run your own Python code with that interpreter)"
  fi
}
