#!/usr/bin/env bash
# Serving a 500 MiB game file through the app scheme against reading it from disk (both from
# a warm page cache), with the main thread's longest wait and the UI process's memory growth:
#   bench/scheme_serve.sh [BUILD_DIR]     (default build/test)
# Needs a display (run under xvfb-run). Prints ROW lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
bench=$build/bench/scheme_serve_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game" "$work/home/run" && chmod 700 "$work/home/run"
head -c 524288000 /dev/urandom >"$work/game/big.bin"
out=$(HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run \
  "$bench" "$work/game" 2>/dev/null)
get() { echo "$out" | awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
disk=$(get disk_ms); scheme=$(get scheme_ms)
printf 'ROW\tserve a 500 MiB game file through the app scheme\t%s ms\tread from disk %s ms\t%sx\n' \
  "$scheme" "$disk" "$(awk -v a="$scheme" -v b="$disk" 'BEGIN {printf "%.1f", a / b}')"
printf 'ROW\tmain thread longest wait while serving it\t%s ms\t-\t-\n' "$(get main_thread_longest_gap_ms)"
printf 'ROW\tUI process memory growth while serving it\t%s MiB\t-\t-\n' \
  "$(awk -v a="$(get ui_rss_peak_kib)" -v b="$(get ui_rss_before_kib)" 'BEGIN {printf "%.1f", (a - b) / 1024}')"
