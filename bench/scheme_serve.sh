#!/usr/bin/env bash
# Serving a 500 MiB game file through the app scheme against reading it from disk (both from
# a warm page cache), with the main thread's longest wait and the UI process's memory growth:
#   bench/run scheme_serve, or bench/scheme_serve.sh [BUILD_DIR] [RUNS]   (5 runs; medians)
# Needs a display (bench/run starts Xvfb when there is none). Prints ROW lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build/bench}}
runs=${2:-${BENCH_RUNS:-5}}
bench=$build/bench/scheme_serve_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game"
head -c 524288000 /dev/urandom >"$work/game/big.bin"
median() { sort -g | awk '{a[NR]=$1} END {printf "%.1f", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for run in $(seq "$runs"); do
  home=$work/home-$run
  mkdir -p "$home/run" && chmod 700 "$home/run"
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run "$bench" "$work/game" 2>/dev/null)
  get() { echo "$out" | awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
  [ "$(get bytes)" = 524288000 ] || { echo "run $run: the page read $(get bytes) bytes, not 524288000" >&2; exit 1; }
  get disk_ms >>"$work/disk"
  get scheme_ms >>"$work/scheme"
  get main_thread_longest_gap_ms >>"$work/gap"
  awk -v a="$(get ui_rss_peak_kib)" -v b="$(get ui_rss_before_kib)" 'BEGIN {printf "%.1f\n", (a - b) / 1024}' >>"$work/growth"
  echo "run $run: scheme $(get scheme_ms) ms, disk $(get disk_ms) ms"
done
disk=$(median <"$work/disk"); scheme=$(median <"$work/scheme")
name="serving a 500 MiB game file through the app scheme"
printf 'ROW\t%s\twall time, median of %s\t%s ms\tread from disk %s ms\t%s\t-\n' "$name" "$runs" \
  "$scheme" "$disk" "$(awk -v a="$scheme" -v b="$disk" 'BEGIN {printf "%.1f", a / b}')"
printf 'ROW\t%s\tlongest wait of the main thread, median of %s\t%s ms\t-\t-\t-\n' "$name" "$runs" \
  "$(median <"$work/gap")"
printf 'ROW\t%s\tmemory growth of the UI process, median of %s\t%s MiB\t-\t-\t-\n' "$name" "$runs" \
  "$(median <"$work/growth")"
