#!/usr/bin/env bash
# .ci/run as it is, in a copy of the checkout whose `make` and format check
# are stand-ins: each notes when it starts and ends, with its arguments and
# its priority, and fails when asked. Checked: the order of the stages, that
# the builds the tests do not use run beside the tests at the lowest
# priority, that a failure on either side fails the run, and that the run
# ends only once both sides have.
#
#   ci_run_test.sh [run]   (the checkout's .ci/run by default)
set -euo pipefail
script=$(realpath "${1:-$(dirname "$0")/../../.ci/run}")
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/.ci" "$work/tree/scripts" "$work/bin"
cp "$script" "$work/tree/.ci/run"
cat >"$work/tree/scripts/check-format" <<'EOF'
echo "start format $(nice)" >>"$STANDIN_LOG"
echo "end format" >>"$STANDIN_LOG"
EOF

# STANDIN_LOG: the notes; STANDIN_FAIL: the make target that fails;
# STANDIN_DIR: where `make test` and the last build beside it meet.
cat >"$work/bin/make" <<EOF
#!$bash
EOF
cat >>"$work/bin/make" <<'EOF'
echo "start $* werror=${BENCH_WERROR:-} $(nice)" >>"$STANDIN_LOG"
echo "output of make $*"
# wait_for FILE: up to 60 s for FILE, then fail.
wait_for() {
  for _ in $(seq 600); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  echo "make $*: gave up waiting for $1" >&2
  return 3
}
case $1 in
test)
  # Passing, it ends only once the builds beside it have: they must run
  # meanwhile.
  # With ci-tsan failing, it ends after that has failed.
  case ${STANDIN_FAIL:-} in
  "") wait_for "$STANDIN_DIR/beside-done" || exit $? ;;
  ci-tsan) wait_for "$STANDIN_DIR/ci-tsan-done" || exit $? ;;
  esac
  touch "$STANDIN_DIR/test-done"
  ;;
fuzz-corpora)
  # Still at work when a failed `make test` has ended.
  if [ "${STANDIN_FAIL:-}" = test ]; then
    wait_for "$STANDIN_DIR/test-done" || exit $?
    sleep 0.5
  fi
  echo "the last build beside the tests is done"
  touch "$STANDIN_DIR/beside-done"
  ;;
esac
echo "end $1" >>"$STANDIN_LOG"
touch "$STANDIN_DIR/$1-done"
if [ "$1" = "${STANDIN_FAIL:-}" ]; then
  echo "make $1 failed" >&2
  exit 2
fi
EOF
chmod +x "$work/bin/make"

failures=0
fail() {
  echo "FAIL: $case_name: $*" >&2
  failures=$((failures + 1))
}

# run_ci NAME FAIL: runs the copy with make's FAIL target failing ("" for
# none); leaves $rc, $out and the notes in $log, the stage times in $times.
run_ci() {
  case_name=$1
  local dir="$work/$1"
  mkdir -p "$dir"
  log="$dir/log"
  times="$dir/times"
  : >"$log"
  rc=0
  out=$(PATH="$work/bin:$PATH" STANDIN_LOG="$log" STANDIN_FAIL="$2" STANDIN_DIR="$dir" \
    KESTREL_CI_TIMES="$times" timeout 120 "$bash" "$work/tree/.ci/run" 2>&1) || rc=$?
}

# line_of PATTERN: the number of the first note matching PATTERN, or 0.
line_of() {
  grep -n -m1 -E "$1" "$log" | cut -d: -f1 || echo 0
}
# before A B: note A comes before note B, both present.
before() {
  local a b
  a=$(line_of "$1")
  b=$(line_of "$2")
  if [ "${a:-0}" = 0 ] || [ "${b:-0}" = 0 ] || [ "$a" -ge "$b" ]; then
    fail "expected '$1' before '$2' in: $(tr '\n' '|' <"$log")"
  fi
}
absent() {
  if grep -q -E "$1" "$log"; then fail "did not expect '$1' in: $(tr '\n' '|' <"$log")"; fi
}

mine=$(nice)

# Every stage passes: the builds the tests do not use run beside them at the
# lowest priority, in order, and the release viewer's tests come last.
run_ci all-pass ""
[ "$rc" = 0 ] || fail "exit $rc, expected 0: $out"
before "^end format" "^start build-test werror=ON $mine$"
before "^end build-test" "^start test werror=ON $mine$"
before "^end build-test" "^start build-release werror=ON 19$"
before "^end build-release" "^start ci-tsan werror=ON 19$"
before "^end ci-tsan" "^start fuzz werror=ON 19$"
before "^end fuzz$" "^start fuzz-corpora werror=ON 19$"
before "^end fuzz-corpora" "^end test$"
before "^end test$" "^start test-release-e2e werror=ON $mine$"
grep -q "output of make ci-tsan" <<<"$out" || fail "the builds' output is not shown: $out"
stages=$(cut -d' ' -f1 "$times" | LC_ALL=C sort | tr '\n' ' ')
[ "$stages" = "format fuzz fuzz-corpora release release-e2e test-build tests tsan " ] ||
  fail "stage times for: $stages"

# make test fails: the run fails, once the builds beside it have ended and
# their output is shown; the release viewer's tests are not run.
run_ci tests-fail test
[ "$rc" != 0 ] || fail "exit 0 when make test failed"
grep -q "the last build beside the tests is done" <<<"$out" ||
  fail "ended before the builds beside the tests: $out"
absent "test-release-e2e"
grep -q "^tests " "$times" || fail "no time for the failed tests"

# A build beside the tests fails: the builds after it are not run, the
# tests run to their end, and the run fails.
run_ci beside-fails ci-tsan
[ "$rc" != 0 ] || fail "exit 0 when make ci-tsan failed"
before "^end ci-tsan" "^end test$"
absent "^start fuzz"
absent "test-release-e2e"
grep -q "make ci-tsan failed" <<<"$out" || fail "the failed build's output is not shown: $out"

# The test build fails: nothing after it runs.
run_ci build-fails build-test
[ "$rc" != 0 ] || fail "exit 0 when make build-test failed"
absent "^start (test|build-release|ci-tsan|fuzz)"

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "ci_run_test: all cases passed"
