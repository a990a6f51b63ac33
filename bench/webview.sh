#!/usr/bin/env bash
# Start-up to the first painted launcher page and memory at rest (PSS of the whole process
# tree after 5 s), the program against a bare WebKitGTK window showing the same page in the
# same state:
#   bench/run webview, or bench/webview.sh [BUILD_DIR] [RUNS]   (5 runs of each; medians)
# The page runs its real flow in both windows. No update server answers here, so the program's
# page ends on its "no server" screen; the bare window's page is given, command by command,
# the answers the program's page got in the first run (see webview_bench.cpp) and must end on
# the same screen: every run's page state (classes and visible text, numbers aside: the error
# text names the time of its request) is checked against that first run's, and a run that
# differs fails the benchmark. Whether WebKit's web-process sandbox is on is read from each
# run's process tree.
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

# One run of MODE in a fresh home; appends its figures to $work/MODE.*.
measure() {
  local mode=$1 run=$2 home out page
  home=$work/home-$mode-$run
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local extra=()
  [ "$mode" = program ] || extra=("$work/answers.json")
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
    "$bench" "$mode" "$(date +%s%3N)" 5 "${extra[@]}" 2>"$work/$mode-$run.err") || {
    echo "$mode run $run failed:" >&2
    cat "$work/$mode-$run.err" >&2
    exit 1
  }
  grep -i 'sandbox' "$work/$mode-$run.err" | sed "s/^/$mode: /" || true
  echo "$out" | awk '/^first_paint_ms/ {print $2}' >>"$work/$mode.paint"
  echo "$out" | awk '/^pss_kib/ {print $2}' >>"$work/$mode.pss"
  echo "$out" | awk '/^sandbox/ {print $2}' >>"$work/$mode.sandbox"
  page=$(echo "$out" | sed -n 's/^page //p')
  [ -n "$page" ] || { echo "$mode run $run: no page state" >&2; exit 1; }
  python3 - "$page" "$work" "$mode" <<'EOF'
import json, os, re, sys
page, work, mode = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
state_file = os.path.join(work, "state.json")
if not os.path.exists(state_file):
    # The first program run sets the state, and its answers are what the bare window gets.
    if mode != "program" or not page["answers"]:
        sys.exit("the first run must be the program's, with the page's commands recorded")
    json.dump(page["state"], open(state_file, "w"))
    json.dump(page["answers"], open(os.path.join(work, "answers.json"), "w"))
    print("page state: classes %r, text %r" % (page["state"]["classes"], page["state"]["text"]))
    sys.exit(0)
expected = json.load(open(state_file))
# Numbers aside: the program's error text carries the time of its request.
def shown(state):
    return state["classes"], re.sub(r"[0-9]+", "#", state["text"])
if shown(page["state"]) != shown(expected):
    sys.exit("%s: the page is not in the state of the first run:\n  %r\n  %r" %
             (mode, page["state"], expected))
EOF
}

for run in $(seq "$runs"); do
  measure program "$run"
  measure bare "$run"
done
bare_paint=$(median <"$work/bare.paint"); ours_paint=$(median <"$work/program.paint")
bare_pss=$(median <"$work/bare.pss"); ours_pss=$(median <"$work/program.pss")
# "on" or "off" when every run agrees, else how many runs had it on.
sandbox() {
  local on
  on=$(grep -c '^on$' "$work/$1.sandbox" || true)
  if [ "$on" -eq "$runs" ]; then echo on; elif [ "$on" -eq 0 ]; then echo off; else echo "on in $on of $runs runs"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
state="launcher page, same state in both (its no-server screen)"
printf 'ROW\tstart-up to the first painted launcher page\tmedian of %s\t%s ms\tbare WebKitGTK window %s ms\t%s\t<= 1.2\n' \
  "$runs" "$ours_paint" "$bare_paint" "$(ratio "$ours_paint" "$bare_paint")"
printf 'ROW\tmemory at rest, 5 s after the first paint, %s\tPSS of all processes, median of %s\t%s MiB\tbare WebKitGTK window %s MiB\t%s\t-\n' \
  "$state" "$runs" \
  "$(awk -v k="$ours_pss" 'BEGIN {printf "%.1f", k / 1024}')" \
  "$(awk -v k="$bare_pss" 'BEGIN {printf "%.1f", k / 1024}')" "$(ratio "$ours_pss" "$bare_pss")"
printf 'ROW\tweb-process sandbox (bubblewrap)\tthe program\t%s\t-\t-\t-\n' "$(sandbox program)"
printf 'ROW\tweb-process sandbox (bubblewrap)\tthe bare WebKitGTK window\t%s\t-\t-\t-\n' "$(sandbox bare)"
