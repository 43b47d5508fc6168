#!/usr/bin/env bash
# Installs what is missing, checks the format, builds the module and runs every
# test suite, stage by stage:
#   format       clang-format on the C++, Ruff's formatter and linter on the Python
#   module       pip install . (warnings as errors), the C++ tests built with it
#   C++ tests    GoogleTest through CTest, in that build
#   Python tests pytest against the installed module, the tests spread by
#                pytest-xdist over as many workers as CPUs, in the shuffled order
#                of a seed (pytest-randomly), the module on two threads in each
#   sanitizers   CMake preset "sanitizers": the module and the C++ tests under
#                AddressSanitizer + UndefinedBehaviorSanitizer; CTest, then the
#                Python tests against that module (tests marked slow or helpers
#                left out), in the order of another seed
#   tsan         CMake preset "tsan": the C++ tests that run parallel regions
#                (the thread pool's, the transforms' at several thread counts)
#                under ThreadSanitizer; CTest, failing on the first report
# Stages that do not wait for each other run side by side: the sanitizer and
# ThreadSanitizer builds beside the module's build and its tests, and each
# build's tests as soon as it is built, but the sanitizer pass's Python tests
# after the plain pass's (one pass's workers at a time); the builds of the
# module and of the sanitizers (on half the CPUs) and the Python tests at the
# normal priority, the rest at nice 5.
# Each stage's output is shown whole, in the order above, when it ends; every
# stage runs even when another fails.  A test that runs past its timeout fails
# (CTest's --timeout, pytest-timeout), and so does one that ends or hangs its
# process (pytest-xdist names it).  Each suite writes a JUnit report, which
# tools/junit_counts.py counts.  The time of each stage is printed at the end
# (its start, its length and its CPU time), and the last line sums up all
# suites as "N passed, N failed" (", N skipped" when any were skipped; each
# format check counts as one).  The exit status is non-zero when any suite failed or could not run.
# CORVANE_SHUFFLE=SEED runs the Python tests in the orders of SEED (the
# sanitizer pass SEED + 1) instead of the fixed ones.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure_deps.sh
source tools/format_files.sh
set +e
setup_seconds=$SECONDS

JOBS=$(nproc)
WORK=$(mktemp -d)
chains=()
cleanup() {
  local pid
  for pid in "${chains[@]}"; do kill -- "-$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The seeds of the two Python passes' orders: fixed, so that a run fails or
# passes the same way each time, and printed.
PLAIN_SEED=${CORVANE_SHUFFLE:-1}
SANITIZED_SEED=$((PLAIN_SEED + 1))
# The module's threads in each Python test process (OMP_NUM_THREADS; a test
# that runs the module at other counts sets its own): as many workers as CPUs
# fill the CPUs, and a pool of a thread per CPU in each of them spent a sixth
# of the plain pass's CPU time waiting on the others' threads.  Two keep
# every parallel region running on more than one thread.
TEST_THREADS=2
# The timeout of one C++ test in seconds, as that of one Python test
# (pyproject.toml): some 40 times the quiet time of the slowest C++ test
# (DEVELOPMENT.md, "Timeouts").
CTEST_TIMEOUT=1200

# ---------------------------------------------------------------------------
# Stages.  A stage is a command run in a subshell with the counters passed,
# failed, skipped and suite_failed from 0; at its end they go to
# WORK/NAME.counts with its start, its length and its CPU time, and
# report_stage adds them up.  A stage of a chain (chain_stage) writes its
# output to WORK/NAME.log, shown whole by report_stage.
# ---------------------------------------------------------------------------
stage_body() {
  local name=$1 t0=$SECONDS cpu
  shift
  passed=0 failed=0 skipped=0 suite_failed=0
  "$@"
  # The CPU time of the stage's processes (user + system, from bash's times,
  # run in this shell: a pipe's subshell has no children).
  times >"$WORK/$name.times"
  cpu=$(awk '{for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += 60 * t[1] + t[2] }} END {printf "%d", s}' \
    "$WORK/$name.times")
  echo "$passed $failed $skipped $suite_failed $t0 $((SECONDS - t0)) $cpu" >"$WORK/$name.counts"
}

# chain_stage NAME COMMAND...: one stage of a chain, its output kept.
chain_stage() {
  local name=$1
  shift
  (stage_body "$name" "$@") >"$WORK/$name.log" 2>&1
}

# start_chain FUNCTION: runs the stages of FUNCTION in the background, as a
# process group of its own (job control on while it starts), which the end of
# the run ends (an interrupt too: it reaches the foreground only).
declare -A chain_of
start_chain() {
  set -m
  "$@" &
  chains+=($!)
  chain_of[$1]=$!
  set +m
}

# fg_stage NAME COMMAND...: a stage in the foreground, its output as it comes.
fg_stage() {
  local name=$1
  shift
  (stage_body "$name" "$@")
}

passed=0
failed=0
skipped=0
suite_failed=0
timings=()
cpu_total=0
fail_suite() { echo "!! $1"; suite_failed=1; failed=$((failed + 1)); }

# report_stage TITLE NAME [CHAIN]: waits for the stage (run by CHAIN, if
# any), shows its output and adds its counts and its time.
report_stage() {
  local title=$1 name=$2 chain=${3:-} p f s sf t0 secs cpu
  if [ -n "$chain" ]; then
    echo "== $title"
    while [ ! -e "$WORK/$name.counts" ] && kill -0 "${chain_of[$chain]}" 2>/dev/null; do sleep 1; done
    cat "$WORK/$name.log" 2>/dev/null
  fi
  if read -r p f s sf t0 secs cpu <"$WORK/$name.counts" 2>/dev/null; then
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    if [ "$sf" != 0 ]; then suite_failed=1; fi
    timings+=("$(printf '%5d s %5d s %6d s  %s' "$t0" "$secs" "$cpu" "$title")")
    cpu_total=$((cpu_total + cpu))
  else
    fail_suite "$title: the stage ended before its end"
  fi
}

# ---------------------------------------------------------------------------
# What the stages run.
# ---------------------------------------------------------------------------

# One check that passes or fails as a whole (format and lint); shows the
# first 40 lines of what it reports, and when it fails, what failed: a file
# that does not parse (Ruff reports invalid-syntax; no formatter fixes it),
# a tool that did not run, or what the check looks for (FINDINGS).
check() {
  local what=$1 findings=$2 log=$WORK/check.log status
  shift 2
  "$@" >"$log" 2>&1
  status=$?
  head -n 40 "$log"
  if [ "$(wc -l <"$log")" -gt 40 ]; then echo "   ... $(wc -l <"$log") lines in all"; fi
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
  elif grep -Eq '(^|: )invalid-syntax: ' "$log"; then
    fail_suite "$what failed: a syntax error (above): a file does not parse, which tools/format.sh cannot fix"
  elif [ "$status" = 1 ]; then
    fail_suite "$what failed: $findings"
  else
    fail_suite "$what did not run (status $status, above)"
  fi
}

format_checks() {
  check "clang-format" "a format difference (tools/format.sh fixes it)" \
    clang-format --dry-run -Werror "${CXX_FILES[@]}"
  check "ruff format" "a format difference (tools/format.sh fixes it)" \
    "$PY" -m ruff format --check --quiet "${PY_FILES[@]}"
  check "ruff check" "lint findings (tools/format.sh fixes those marked [*], the others need a hand)" \
    "$PY" -m ruff check --quiet "${PY_FILES[@]}"
}

# suite STATUS REPORT [--every-file-of DIR]: adds the counts of a suite's
# JUnit report and names its failed tests; the suite fails when its command
# failed (STATUS non-zero) or its report holds a failure.
suite() {
  local status=$1 out counts p f s
  shift
  out=$("$PY" tools/junit_counts.py "$@")
  counts=${out##*$'\n'}
  if [ "$out" != "$counts" ]; then echo "${out%$'\n'*}"; fi
  read -r p f s <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  if [ "$status" != 0 ] || [ "$f" != 0 ]; then
    suite_failed=1
    if [ "$f" = 0 ]; then fail_suite "its command failed (status $status) with no failed test in its report"; fi
  fi
}

# run_ctest NAME DIR [COMMAND...]: CTest in DIR (through COMMAND, if any) with
# the environment of the test presets, as many tests at a time as CPUs.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  echo "   ctest -j $JOBS --timeout $CTEST_TIMEOUT in $dir"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$@" ctest --output-on-failure -j "$JOBS" \
     --timeout "$CTEST_TIMEOUT" --output-junit "$WORK/$name.xml")
  suite $? "$WORK/$name.xml"
}

# run_pytest NAME SEED CHECKS ENV... -- OPTIONS...: the Python tests, with the
# environment assignments ENV and the pytest OPTIONS, the tests of each file in
# the order of SEED, the 10 slowest shown; CHECKS: the options of
# junit_counts.py.  pytest-xdist spreads them over as many workers as CPUs,
# each worker holding a share of the tests and one that runs out taking half
# of the share of the worker with most left (--dist worksteal): a docs page's
# script, some a minute long, then waits behind at most the one test its
# worker runs.  A worker that dies is replaced, the test it ran fails by name
# and the rest go on.  Its processes and their memory grow with the CPUs.
run_pytest() {
  local name=$1 seed=$2 checks=$3 environment=() command
  shift 3
  while [ "$1" != -- ]; do
    environment+=("$1")
    shift
  done
  shift
  command=(env OMP_NUM_THREADS="$TEST_THREADS" "${environment[@]}"
           "$PY" -m pytest -q -n "$JOBS" -p no:cacheprovider --dist worksteal
           --randomly-seed="$seed" --durations=10 --junitxml="$WORK/$name.xml" "$@" tests)
  echo "   ${command[*]}"
  echo "   (one file in the order it runs here: $PY -m pytest --randomly-seed=$seed tests/FILE, in the same environment)"
  "${command[@]}"
  # shellcheck disable=SC2086  # CHECKS: words
  suite $? "$WORK/$name.xml" $checks
}

# The longest path runs through the sanitizer build or the module's build and
# its Python tests (whose slowest, the docs pages, take a minute on a quiet
# machine), then the sanitizer pass's Python tests, which wait for both: those
# run at the normal priority, the sanitizer build on half as many compilers as
# CPUs. The C++ tests and the ThreadSanitizer chain run at a lower priority
# (nice 5) and fill the CPUs the path leaves.
LOWER=(nice -n 5)

# Configure and build a CMake preset for this interpreter, JOBS compilers at
# a time (through the command that follows, if any).
build_preset() {
  local preset=$1 jobs=$2
  shift 2
  cmake --preset "$preset" --no-warn-unused-cli -DPython_EXECUTABLE="$PY" >/dev/null &&
    "$@" cmake --build --preset "$preset" -j "$jobs"
}

# The module as pip install . builds it (warnings as errors), with the C++
# tests built beside it in the same build (build/pip), sharing the core's
# objects; installed into the interpreter's site-packages (or build/venv).
build_module() {
  if CMAKE_BUILD_PARALLEL_LEVEL=$JOBS "$PY" -m pip install --no-build-isolation -q --config-settings=build-dir=build/pip \
       --config-settings=cmake.define.CORVANE_WERROR=ON --config-settings=cmake.define.CORVANE_BUILD_TESTS=ON .; then
    touch "$WORK/module.built"
  else
    fail_suite "the module did not build: the C++ and Python tests cannot run"
  fi
}

build_stage() {
  if build_preset "$@"; then touch "$WORK/$1.built"; else fail_suite "the $1 build did not build"; fi
}

module_ctest() { run_ctest module-ctest build/pip "${LOWER[@]}"; }
# Every test file runs in the plain pass: one from which no test came collects none.
module_pytest() { run_pytest module-pytest "$PLAIN_SEED" "--every-file-of tests" --; }

sanitized_ctest() { run_ctest sanitizers-ctest build/sanitizers "${LOWER[@]}"; }
sanitized_pytest() {
  # CPython itself is not instrumented: the sanitizer runtime must come first
  # and the C++ runtime with it (else the first C++ exception aborts).  Python's
  # own allocations go through malloc, so ASan watches the objects as well;
  # a report's allocation stack keeps its 5 innermost frames (recording the
  # default 30 at every allocation costs the pass a sixth of its time).
  # pytest captures at the sys level only: a sanitizer report, written to the
  # process's stderr as it dies, stays visible.
  local cxx sanitized where
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/sanitizers/CMakeCache.txt)
  sanitized=(LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
             ASAN_OPTIONS=detect_leaks=0:malloc_context_size=5 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
             PYTHONMALLOC=malloc PYTHONPATH="$PWD/build/sanitizers")
  where=$(env "${sanitized[@]}" "$PY" -c "import os, _corvane; print(os.path.dirname(os.path.realpath(_corvane.__file__)))")
  if [ "$where" != "$(realpath build/sanitizers)" ]; then
    fail_suite "the sanitized module does not import (found: ${where:-nothing})"
  else
    run_pytest sanitizers-pytest "$SANITIZED_SEED" "" "${sanitized[@]}" -- --capture=sys -m "not slow and not helpers"
  fi
}

tsan_ctest() {
  # ThreadSanitizer of older compilers stops at start ("unexpected memory
  # mapping") where the kernel randomises more address bits than it knows;
  # there the tests run without randomisation (setarch -R: no root needed).
  local no_aslr=() tsan_tests=build/tsan/tests/cpp/corvane_tests
  if ! "$tsan_tests" --gtest_list_tests >/dev/null 2>&1 &&
     setarch "$(uname -m)" -R "$tsan_tests" --gtest_list_tests >/dev/null 2>&1; then
    echo "   ThreadSanitizer needs an address space without randomisation here: CTest runs under setarch -R"
    no_aslr=(setarch "$(uname -m)" -R)
  fi
  run_ctest tsan-ctest build/tsan "${LOWER[@]}" "${no_aslr[@]}"
}

# Stages that need a build: when it failed, they cannot run.
needs() {
  local built=$1
  shift
  if [ -e "$WORK/$built.built" ]; then "$@"; else fail_suite "not run: its build failed"; fi
}

# ---------------------------------------------------------------------------
# The schedule.  The sanitizer chain: its build, then its C++ tests, and
# its Python tests once the plain Python tests have ended: the two passes take
# turns, so that as many Python test processes run at a time as CPUs (with a
# docs page's script and its pools beside some), not twice as many.  The
# ThreadSanitizer chain: its build, then its tests.  Both start at once,
# beside the format check, the module's build and its tests.
# ---------------------------------------------------------------------------
sanitizer_chain() {
  # Half as many compilers as CPUs: the build runs beside the module's build
  # and the plain pass's workers, and its compilers' memory adds to theirs.
  chain_stage sanitizers-build build_stage sanitizers $(((JOBS + 1) / 2))
  chain_stage sanitizers-ctest needs sanitizers sanitized_ctest &
  while [ ! -e "$WORK/plain-pass.ended" ]; do sleep 1; done
  chain_stage sanitizers-pytest needs sanitizers sanitized_pytest
  wait
}
tsan_chain() {
  chain_stage tsan-build build_stage tsan "$JOBS" "${LOWER[@]}"
  chain_stage tsan-ctest needs tsan tsan_ctest
}
module_tests_chain() {
  chain_stage module-ctest needs module module_ctest
}

start_chain sanitizer_chain
start_chain tsan_chain
echo "== (the sanitizer and ThreadSanitizer builds and their tests run beside the stages below; their output follows them)"

echo "== format: clang-format (C++), ruff format and ruff check (Python)"
fg_stage format format_checks
report_stage "format: clang-format (C++), ruff format and ruff check (Python)" format

echo "== module: building and installing _corvane with the C++ tests (pip install .: silent while it compiles)"
fg_stage module build_module
report_stage "module: building and installing _corvane with the C++ tests (pip install .)" module

start_chain module_tests_chain
echo "== Python tests (beside the C++ tests; their output follows)"
fg_stage module-pytest needs module module_pytest
touch "$WORK/plain-pass.ended"  # however that stage ended: the sanitizer pass's Python tests wait for it
report_stage "C++ tests: ctest" module-ctest module_tests_chain
report_stage "Python tests" module-pytest

report_stage "sanitizers: build of the module and the C++ tests under ASan + UBSan (preset sanitizers)" \
  sanitizers-build sanitizer_chain
report_stage "sanitizers: ctest" sanitizers-ctest sanitizer_chain
report_stage "sanitizers: Python tests (marked slow or helpers left out)" sanitizers-pytest sanitizer_chain

report_stage "tsan: build of the C++ tests that run parallel regions under ThreadSanitizer (preset tsan)" \
  tsan-build tsan_chain
report_stage "tsan: ctest" tsan-ctest tsan_chain

echo "== time per stage: start, length and CPU time (user + system; stages side by side overlap)"
printf '%5d s %5d s %8s  %s\n' 0 "$setup_seconds" "" "set-up (tools/ensure_deps.sh)"
printf '%s\n' "${timings[@]}"
printf '%7s %5d s %6d s  in all, on %d CPUs (load average %s at the end)\n' "" "$SECONDS" "$cpu_total" "$JOBS" \
  "$(cut -d ' ' -f 1-3 /proc/loadavg)"
venv_note
summary="$passed passed, $failed failed"
if [ "$skipped" != 0 ]; then summary="$summary, $skipped skipped"; fi
echo "$summary"
exit "$suite_failed"
