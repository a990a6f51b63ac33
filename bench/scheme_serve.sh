#!/usr/bin/env bash
# Serving a 500 MiB game file through the app scheme against reading it from disk (both from
# a warm page cache), with the main thread's longest wait and the UI process's memory growth:
#   bench/run scheme_serve, or bench/scheme_serve.sh [BUILD_DIR]
# Needs a display (bench/run starts Xvfb when there is none). Prints ROW lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build/bench}}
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
name="serving a 500 MiB game file through the app scheme"
printf 'ROW\t%s\twall time\t%s ms\tread from disk %s ms\t%s\t-\n' "$name" \
  "$scheme" "$disk" "$(awk -v a="$scheme" -v b="$disk" 'BEGIN {printf "%.1f", a / b}')"
printf 'ROW\t%s\tlongest wait of the main thread\t%s ms\t-\t-\t-\n' "$name" \
  "$(get main_thread_longest_gap_ms)"
printf 'ROW\t%s\tmemory growth of the UI process\t%s MiB\t-\t-\t-\n' "$name" \
  "$(awk -v a="$(get ui_rss_peak_kib)" -v b="$(get ui_rss_before_kib)" 'BEGIN {printf "%.1f", (a - b) / 1024}')"
