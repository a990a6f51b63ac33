#!/usr/bin/env bash
# Kills a full install and a changed-file update with SIGKILL at random moments, TRIALS times
# each (default 50), restarts each one to completion and checks every file against its list:
#   bench/kill9-trials.sh [TRIALS] [BUILD_DIR]     (default 50, build/test)
# The moments are aimed in turn at the download, the unpack and the switch-over of an
# uninterrupted run; the driver's own trace tells where each kill fell. Prints the counts per
# kind and stretch (before the unpack, during it, during the switch-over, after the marker)
# and how often the run had ended before the kill came.
set -euo pipefail
cd "$(dirname "$0")/.."
trials=${1:-50}
build=${2:-build/test}
tests=$build/tests/core/core_install_fault_tests
[ -x "$tests" ] || { echo "build $tests first" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
QM_KILL_TRIALS=$trials "$tests" --gtest_filter='KillTrials.*' >"$out" 2>&1 || status=$?
grep '^kill9 ' "$out" || true
grep -E '^\[  (PASSED|FAILED) ' "$out" || true
if [ "$status" -ne 0 ]; then
  grep -B2 -A8 'Failure' "$out" | head -60 >&2
  exit "$status"
fi
# kill9 KIND: trials=N before_unpack=A during_unpack=B during_switch=C after_switch=D
#   finished_before_kill=E
while read -r _ kind trials before unpack switching after finished; do
  bench="kill -9 at random moments, then a restart: ${kind%:}"
  printf 'ROW\t%s\ttrials, each restarted to a complete, hash-checked install\t%s\t-\t-\t-\n' \
    "$bench" "${trials#trials=}"
  printf 'ROW\t%s\tkilled before the unpack: previous version served and whole\t%s\t-\t-\t-\n' \
    "$bench" "${before#before_unpack=}"
  printf 'ROW\t%s\tkilled during the unpack: previous version served and whole\t%s\t-\t-\t-\n' \
    "$bench" "${unpack#during_unpack=}"
  printf 'ROW\t%s\tkilled during the switch-over: one version served and whole\t%s\t-\t-\t-\n' \
    "$bench" "${switching#during_switch=}"
  printf 'ROW\t%s\tkilled after the switch: new version served and whole\t%s\t-\t-\t-\n' \
    "$bench" "${after#after_switch=}"
  printf 'ROW\t%s\tfinished before the kill\t%s\t-\t-\t-\n' "$bench" "${finished#finished_before_kill=}"
done < <(grep '^kill9 ' "$out")
