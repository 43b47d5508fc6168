#!/usr/bin/env bash
# Installs what is missing, checks the format, builds the module and runs every
# test suite, stage by stage:
#   format       clang-format on the C++, Ruff's formatter and linter on the Python
#   module       pip install . (warnings as errors)
#   C++ tests    CMake preset "tests": GoogleTest through CTest
#   Python tests pytest against the installed module, one process per test file,
#                several files at a time
#   sanitizers   CMake preset "sanitizers": the module and the C++ tests under
#                AddressSanitizer + UndefinedBehaviorSanitizer; CTest, then the
#                Python tests against that module (tests marked slow left out)
#   tsan         CMake preset "tsan": the C++ tests that run parallel regions
#                (the thread pool's, the transforms' at several thread counts)
#                under ThreadSanitizer; CTest, failing on the first report
# Every stage runs even when another fails; the time of each is printed at the
# end, and the last line sums up all suites as "N passed, N failed" (", N
# skipped" when pytest skipped or left out any; each format check counts as one).  The exit
# status is non-zero when any suite failed or could not run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh
source tools/format_files.sh
set +e
setup_seconds=$SECONDS

passed=0
failed=0
skipped=0
suite_failed=0
timings=()
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
JOBS=$(nproc)

stage_start() { echo "== $1"; stage_name=$1; stage_t0=$SECONDS; }
stage_end() { timings+=("$(printf '%5d s  %s' $((SECONDS - stage_t0)) "$stage_name")"); }
fail_suite() { echo "!! $1"; suite_failed=1; failed=$((failed + 1)); }

# One check that passes or fails as a whole (format and lint); shows the
# first 40 lines of what it reports.
check() {
  local what=$1
  shift
  "$@" >"$LOG" 2>&1
  local status=$?
  head -n 40 "$LOG"
  if [ "$(wc -l <"$LOG")" -gt 40 ]; then echo "   ... $(wc -l <"$LOG") lines in all"; fi
  if [ "$status" = 0 ]; then passed=$((passed + 1)); else fail_suite "$what failed (tools/format.sh fixes the format)"; fi
}

# The count before WORD in pytest's closing line ("2 failed, 480 passed, 1 error in 9.1s"), 0 if none.
count() { tail -n 1 "$LOG" | grep -Eo "[0-9]+ $1" | grep -Eo '^[0-9]+' || echo 0; }

# ctest in DIR (run through the command that follows DIR, if any) with the
# environment of the test presets; adds its counts.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$@" ctest --output-on-failure -j "$JOBS") 2>&1 | tee "$LOG"
  local status=${PIPESTATUS[0]}
  # "100% tests passed out of 169" or "95% tests passed, 8 tests failed out of 169"
  local closing total bad
  closing=$(grep -E "% tests passed" "$LOG" | tail -n 1)
  total=$(echo "$closing" | grep -Eo "out of [0-9]+" | grep -Eo '[0-9]+$' || echo 0)
  bad=$(echo "$closing" | grep -Eo "[0-9]+ tests? failed" | grep -Eo '^[0-9]+' || echo 0)
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if [ "$status" != 0 ]; then
    suite_failed=1
    if [ "$bad" = 0 ]; then failed=$((failed + 1)); fi  # ctest failed without a count
  fi
}

# pytest in tests/ with the given environment assignments and arguments, one
# process per test file, PY_JOBS of them at a time (the largest files first);
# prints each file's closing line, and the whole output of each file that
# failed; adds the counts.  A file whose every test the arguments leave out
# (pytest's status 5) passes.
PY_JOBS=$((JOBS / 2))
if [ "$PY_JOBS" -lt 1 ]; then PY_JOBS=1; fi
if [ "$PY_JOBS" -gt 4 ]; then PY_JOBS=4; fi
run_pytest() {
  local logs file status p f e s d
  logs=$(mktemp -d)
  # shellcheck disable=SC2016  # expanded by the inner shell
  (cd tests && ls -S test_*.py) |
    xargs -P "$PY_JOBS" -I{} bash -c 'f=$1; logs=$2; shift 2
      (cd tests && "$@" -p no:cacheprovider "$f") >"$logs/$f.log" 2>&1
      echo $? >"$logs/$f.status"' _ {} "$logs" env "$@"
  for file in $(cd tests && ls test_*.py); do
    tail -n 1 "$logs/$file.log" >"$LOG"
    status=$(cat "$logs/$file.status" 2>/dev/null || echo 1)
    printf '   %-32s %s\n' "$file" "$(cat "$LOG")"
    p=$(count passed)
    f=$(count failed)
    e=$(count error)
    s=$(count skipped)
    d=$(count deselected)
    passed=$((passed + p))
    failed=$((failed + f + e))
    skipped=$((skipped + s + d))
    if [ "$status" != 0 ] && [ "$status" != 5 ]; then
      echo "!! $file: pytest's status $status; its output:"
      cat "$logs/$file.log"
      suite_failed=1
      if [ $((f + e)) = 0 ]; then failed=$((failed + 1)); fi  # pytest failed without a count
    fi
  done
  rm -rf "$logs"
}

# Configure and build a CMake preset for this interpreter.
build_preset() {
  cmake --preset "$1" --no-warn-unused-cli -DPython_EXECUTABLE="$PY" >/dev/null &&
    cmake --build --preset "$1" -j "$JOBS"
}

stage_start "format: clang-format (C++), ruff format and ruff check (Python)"
check "clang-format" clang-format --dry-run -Werror "${CXX_FILES[@]}"
check "ruff format" "$PY" -m ruff format --check --quiet "${PY_FILES[@]}"
check "ruff check" "$PY" -m ruff check --quiet "${PY_FILES[@]}"
stage_end

stage_start "module: building and installing _corvane (pip install .: silent while it compiles)"
module_ok=1
if ! "$PY" -m pip install --no-build-isolation -q --config-settings=cmake.define.CORVANE_WERROR=ON .; then
  fail_suite "the module did not build: the Python tests cannot run"
  module_ok=0
fi
stage_end

stage_start "C++ tests: build (preset tests)"
build_preset tests
built=$?
stage_end
if [ "$built" = 0 ]; then
  stage_start "C++ tests: ctest"
  run_ctest build/tests
  stage_end
else
  fail_suite "the C++ tests did not build"
fi

if [ "$module_ok" = 1 ]; then
  stage_start "Python tests"
  run_pytest "$PY" -m pytest -q
  stage_end
fi

stage_start "sanitizers: build of the module and the C++ tests under ASan + UBSan (preset sanitizers)"
build_preset sanitizers
built=$?
stage_end
if [ "$built" = 0 ]; then
  stage_start "sanitizers: ctest"
  run_ctest build/sanitizers
  stage_end
  stage_start "sanitizers: Python tests (marked slow left out)"
  # CPython itself is not instrumented: the sanitizer runtime must come first
  # and the C++ runtime with it (else the first C++ exception aborts).  Python's
  # own allocations go through malloc, so ASan watches the objects as well;
  # a report's allocation stack keeps its 5 innermost frames (recording the
  # default 30 at every allocation costs the pass a sixth of its time).
  # pytest captures at the sys level only: a sanitizer report, written to the
  # process's stderr as it dies, stays visible.
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/sanitizers/CMakeCache.txt)
  sanitized=(LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
             ASAN_OPTIONS=detect_leaks=0:malloc_context_size=5 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc
             PYTHONPATH="$PWD/build/sanitizers")
  where=$(env "${sanitized[@]}" "$PY" -c "import os, _corvane; print(os.path.dirname(os.path.realpath(_corvane.__file__)))")
  if [ "$where" != "$(realpath build/sanitizers)" ]; then
    fail_suite "the sanitized module does not import (found: ${where:-nothing})"
  else
    run_pytest "${sanitized[@]}" "$PY" -m pytest -q --capture=sys -m "not slow"
  fi
  stage_end
else
  fail_suite "the sanitizer build did not build"
fi

stage_start "tsan: build of the C++ tests that run parallel regions under ThreadSanitizer (preset tsan)"
build_preset tsan
built=$?
stage_end
if [ "$built" = 0 ]; then
  stage_start "tsan: ctest"
  # ThreadSanitizer of older compilers stops at start ("unexpected memory
  # mapping") where the kernel randomises more address bits than it knows;
  # there the tests run without randomisation (setarch -R: no root needed).
  no_aslr=()
  tsan_tests=build/tsan/tests/cpp/corvane_tests
  if ! "$tsan_tests" --gtest_list_tests >/dev/null 2>&1 &&
     setarch "$(uname -m)" -R "$tsan_tests" --gtest_list_tests >/dev/null 2>&1; then
    echo "   ThreadSanitizer needs an address space without randomisation here: CTest runs under setarch -R"
    no_aslr=(setarch "$(uname -m)" -R)
  fi
  run_ctest build/tsan "${no_aslr[@]}"
  stage_end
else
  fail_suite "the ThreadSanitizer build did not build"
fi

echo "== time per stage"
printf '%5d s  %s\n' "$setup_seconds" "set-up (tools/ensure_deps.sh)"
printf '%s\n' "${timings[@]}"
venv_note
summary="$passed passed, $failed failed"
if [ "$skipped" != 0 ]; then summary="$summary, $skipped skipped"; fi
echo "$summary"
exit "$suite_failed"
