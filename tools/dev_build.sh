#!/usr/bin/env bash
# Developer build into its own directory: the module lands in BUILD_DIR, so
#   PYTHONPATH=BUILD_DIR python3 -m pytest tests
# tests it without installing.  Usage: tools/dev_build.sh [BUILD_DIR] [extra cmake args]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/dev}
shift || true
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_BUILD_MODULE=ON -DCORVANE_BUILD_TESTS=ON \
  -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/$BUILD_DIR" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
