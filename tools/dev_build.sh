#!/usr/bin/env bash
# Developer build (CMake preset "dev": Release module and C++ tests) into its
# own directory: the module lands in BUILD_DIR, so
#   PYTHONPATH=BUILD_DIR python3 -m pytest tests
# tests it without installing.  Usage: tools/dev_build.sh [BUILD_DIR] [extra cmake args]
# (for example -DCORVANE_WERROR=ON, as the test command builds).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
shift || true
cmake --preset dev -B "$BUILD_DIR" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
