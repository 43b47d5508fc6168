#!/usr/bin/env bash
# Installs what is missing, builds the module and runs every test:
# the C++ tests (plain and under AddressSanitizer + UndefinedBehaviorSanitizer)
# through CTest, then the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh

echo "== building and installing the _corvane module"
"$PY" -m pip install --no-build-isolation -q .

JOBS=$(nproc)
for variant in plain asan; do
  dir=build/ctest-$variant
  extra=()
  if [ "$variant" = asan ]; then extra=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
  echo "== C++ tests ($variant)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_MODULE=OFF \
    -DCORVANE_BUILD_TESTS=ON "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$JOBS")
done

echo "== Python tests"
cd tests
"$PY" -m pytest -q -p no:cacheprovider .
