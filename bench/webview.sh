#!/usr/bin/env bash
# Start-up to the first painted launcher page and memory at rest (PSS of the whole process
# tree after 5 s), the program against a bare WebKitGTK window showing the same page:
#   bench/run webview, or bench/webview.sh [BUILD_DIR] [RUNS]   (5 runs; medians)
# Needs a display (bench/run starts Xvfb when there is none) and a session bus. Prints ROW lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build/bench}}
runs=${2:-5}
bench=$build/bench/webview_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for mode in bare program; do
  : >"$work/$mode.paint"; : >"$work/$mode.pss"
  for run in $(seq "$runs"); do
    home=$work/home-$mode-$run
    mkdir -p "$home/run" && chmod 700 "$home/run"
    out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
      XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
      "$bench" "$mode" "$(date +%s%3N)" 5 2>/dev/null)
    echo "$out" | awk '/^first_paint_ms/ {print $2}' >>"$work/$mode.paint"
    echo "$out" | awk '/^pss_kib/ {print $2}' >>"$work/$mode.pss"
  done
done
bare_paint=$(median <"$work/bare.paint"); ours_paint=$(median <"$work/program.paint")
bare_pss=$(median <"$work/bare.pss"); ours_pss=$(median <"$work/program.pss")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf 'ROW\tstart-up to the first painted launcher page\tmedian of %s\t%s ms\tbare WebKitGTK window %s ms\t%s\t<= 1.2\n' \
  "$runs" "$ours_paint" "$bare_paint" "$(ratio "$ours_paint" "$bare_paint")"
printf 'ROW\tmemory at rest, 5 s after start\tPSS of all processes, median of %s\t%s MiB\tbare WebKitGTK window %s MiB\t%s\t-\n' \
  "$runs" \
  "$(awk -v k="$ours_pss" 'BEGIN {printf "%.1f", k / 1024}')" \
  "$(awk -v k="$bare_pss" 'BEGIN {printf "%.1f", k / 1024}')" "$(ratio "$ours_pss" "$bare_pss")"
