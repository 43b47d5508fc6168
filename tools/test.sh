#!/usr/bin/env bash
# Installs what is missing, builds the module and runs every test suite: the
# C++ tests (plain and under AddressSanitizer + UndefinedBehaviorSanitizer)
# through CTest, then the Python tests through pytest.  Every suite runs even
# when another fails; the last line sums up all suites as "N passed, N failed"
# (", N skipped" when pytest skipped any), and the exit status is non-zero when
# any suite failed or could not run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh
set +e

passed=0
failed=0
skipped=0
suite_failed=0
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

# The count before WORD in pytest's closing line ("2 failed, 480 passed, 1 error in 9.1s"), 0 if none.
count() { tail -n 1 "$LOG" | grep -Eo "[0-9]+ $1" | grep -Eo '^[0-9]+' || echo 0; }

echo "== building and installing the _corvane module (pip install .: silent while it compiles, about a minute)"
module_ok=1
if ! "$PY" -m pip install --no-build-isolation -q .; then
  echo "!! the module did not build: the Python tests cannot run"
  module_ok=0
  suite_failed=1
  failed=$((failed + 1))
fi

JOBS=$(nproc)
for variant in plain asan; do
  dir=build/ctest-$variant
  extra=()
  if [ "$variant" = asan ]; then extra=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
  echo "== C++ tests ($variant)"
  if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_MODULE=OFF \
           -DCORVANE_BUILD_TESTS=ON "${extra[@]}" >/dev/null && cmake --build "$dir" -j "$JOBS"; }; then
    echo "!! the C++ tests ($variant) did not build"
    suite_failed=1
    failed=$((failed + 1))
    continue
  fi
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$JOBS") 2>&1 | tee "$LOG"
  status=${PIPESTATUS[0]}
  # "100% tests passed out of 169" or "95% tests passed, 8 tests failed out of 169"
  closing=$(grep -E "% tests passed" "$LOG" | tail -n 1)
  total=$(echo "$closing" | grep -Eo "out of [0-9]+" | grep -Eo '[0-9]+$' || echo 0)
  bad=$(echo "$closing" | grep -Eo "[0-9]+ tests? failed" | grep -Eo '^[0-9]+' || echo 0)
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if [ "$status" != 0 ]; then
    suite_failed=1
    if [ "$bad" = 0 ]; then failed=$((failed + 1)); fi  # ctest failed without a count
  fi
done

if [ "$module_ok" = 1 ]; then
  echo "== Python tests"
  (cd tests && "$PY" -m pytest -q -p no:cacheprovider .) 2>&1 | tee "$LOG"
  status=${PIPESTATUS[0]}
  p=$(count passed)
  f=$(count failed)
  e=$(count error)
  s=$(count skipped)
  passed=$((passed + p))
  failed=$((failed + f + e))
  skipped=$((skipped + s))
  if [ "$status" != 0 ]; then
    suite_failed=1
    if [ $((f + e)) = 0 ]; then failed=$((failed + 1)); fi  # pytest failed without a count
  fi
fi

venv_note
summary="$passed passed, $failed failed"
if [ "$skipped" != 0 ]; then summary="$summary, $skipped skipped"; fi
echo "$summary"
exit "$suite_failed"
