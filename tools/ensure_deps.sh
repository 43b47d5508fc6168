# Sourced by the set-up scripts: checks the interpreter first, then installs the
# Debian and PyPI packages that the build and the demo need (Matplotlib draws
# the demo's figure, SciPy fits), and with DEPS_FOR=tests (the default) also
# those of the tests and checks: GoogleTest and clang-format, and the `test`
# extra of pyproject.toml (pytest with pytest-xdist, pytest-randomly and
# pytest-timeout, Ruff, and Dask distributed for the cluster recipe of
# docs/fitting.md, which the docs test runs), the one place their versions
# are written.  DEPS_FOR=demo installs only what the main job needs.  Skips
# whatever is already there, and sets PY to the Python interpreter to build
# and test with (PYTHON, else python3).
PY=${PYTHON:-python3}
DEPS_FOR=${DEPS_FOR:-tests}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# The oldest Python each command runs on, checked before anything is
# installed.  The module's is the requires-python of pyproject.toml (pybind11
# 3.1 needs 3.9); the test command's is that of its plugins, the `test` extra:
# pytest 9 and pytest-xdist 3.9 need 3.10, pytest-randomly 5.1 needs 3.11.
MODULE_PYTHON=$(sed -n 's/^requires-python = ">=\([0-9.]*\)"$/\1/p' pyproject.toml)
if [ "$DEPS_FOR" = tests ]; then NEEDED_PYTHON=3.11; else NEEDED_PYTHON=$MODULE_PYTHON; fi
# python_refused WHAT: stops the set-up, WHAT saying which Python was found.
python_refused() {
  echo "!! $0 needs Python $NEEDED_PYTHON or later; $1."
  if [ "$DEPS_FOR" = tests ]; then
    echo "   The tests run on pytest 9, pytest-xdist 3.9 and pytest-randomly 5.1, which need Python 3.11 or"
    echo "   later (the module itself builds for Python $MODULE_PYTHON or later: bash tools/demo.sh)."
  fi
  echo "   Nothing was installed.  Point PYTHON at a newer interpreter: PYTHON=/path/to/python$NEEDED_PYTHON bash $0"
  exit 1
}
# at_least VERSION MINIMUM: whether VERSION (as 3.10.13) is MINIMUM or later.
at_least() { printf '%s\n%s\n' "$2" "$1" | sort -C -V; }
if command -v "$PY" >/dev/null 2>&1; then
  # A line Python 2 runs too.
  found=$("$PY" -c 'import sys; print("%d.%d.%d" % tuple(sys.version_info[:3]))' 2>/dev/null) || found=""
  where=$PY
  if [ "$(command -v "$PY")" != "$PY" ]; then where="$PY ($(command -v "$PY"))"; fi
  if [ -z "$found" ]; then
    python_refused "$where does not run as Python"
  elif ! at_least "$found" "$NEEDED_PYTHON"; then
    python_refused "$where is Python $found"
  fi
elif [ -n "${PYTHON:-}" ]; then
  echo "!! PYTHON=$PYTHON: no such interpreter.  Nothing was installed."
  exit 1
else
  # No python3: apt-get would install Debian's, if it is new enough.
  found=$(apt-cache policy python3 2>/dev/null | sed -n 's/^ *Candidate: \([0-9.]*\).*/\1/p')
  if [ -z "$found" ]; then
    python_refused "there is no python3, and apt-get knows of no package python3"
  elif ! at_least "$found" "$NEEDED_PYTHON"; then
    python_refused "there is no python3, and apt-get would install Python $found"
  fi
fi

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
"$PY" -c "import pybind11, sys; sys.exit(0 if int(pybind11.__version__.split('.')[0]) == 3 else 1)" 2>/dev/null \
  || pip_missing+=("pybind11>=3,<4")
"$PY" -c "import scikit_build_core" 2>/dev/null || pip_missing+=("scikit-build-core>=0.10")
"$PY" -c "import numpy" 2>/dev/null || pip_missing+=(numpy)
"$PY" -c "import matplotlib" 2>/dev/null || pip_missing+=(matplotlib)  # the demo's figure
"$PY" -c "import scipy" 2>/dev/null || pip_missing+=(scipy)  # the demo's fit; test oracles (Faddeeva function)
if [ "$DEPS_FOR" = tests ]; then
  test_missing=$("$PY" tools/missing_requirements.py test) || exit 1
  if [ -n "$test_missing" ]; then mapfile -t -O "${#pip_missing[@]}" pip_missing <<<"$test_missing"; fi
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
