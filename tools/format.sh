#!/usr/bin/env bash
# Formats every C++ and Python file in place: clang-format with .clang-format
# on the C++ (src, tests/cpp, tests/fuzz, bench), then Ruff's formatter and its
# safe lint fixes on the Python files (python, tests, bench, demo, tools).  tools/test.sh
# checks the same files and fails on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh
source tools/format_files.sh
clang-format -i "${CXX_FILES[@]}"
"$PY" -m ruff check --fix --quiet "${PY_FILES[@]}" || true  # what it cannot fix is reported below
"$PY" -m ruff format --quiet "${PY_FILES[@]}"
"$PY" -m ruff check "${PY_FILES[@]}"
