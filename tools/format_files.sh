# Sourced by tools/format.sh and tools/test.sh: the files that the formatters
# own, as arrays CXX_FILES (clang-format) and PY_FILES (Ruff; its settings are
# in pyproject.toml).  Only files git tracks count.
mapfile -t CXX_FILES < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/cpp/*.cpp' 'tests/cpp/*.hpp' \
                           'tests/fuzz/*.cpp' 'bench/*.cpp')
mapfile -t PY_FILES < <(git ls-files 'python/*.py' 'tests/*.py' 'bench/*.py' 'demo/*.py' 'tools/*.py')
