#!/usr/bin/env bash
# The full install of a 512 MiB package of 2,001 files, from the install command to the
# written marker, against nginx over HTTPS on the loopback, side by side in one run with
#   - curl + sha256sum + unzip (one download, one hash, one unpack), and
#   - the fast by-hand floor: six ranged curls in parallel, `openssl dgst -sha256` over the
#     parts, Python's zipfile extracting from the parts on four worker processes.
# The install makes its files durable (one syncfs before its marker); the pipelines do not.
# So each pipeline is timed twice in each of its runs: when it is done, as it is, and after a
# `sync -f` of the same file system that follows it (durable, like with like). The runs of
# the three take turns, so a change in the machine's load falls on all of them alike.
# Also: the install's phases, the run-to-run spread of every series and the install's memory.
# Run through bench/run, or by hand: BENCH_BUILD=build/bench bench/install_full.sh
#
# BENCH_RUNS (default 5) runs of each; BENCH_SIZE (default 536870912) for a smaller package
# while working on the bench.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD:-build/bench}
[ -x "$build/bench/full_install_bench" ] || { echo "build $build/bench/full_install_bench first" >&2; exit 1; }
runs=${BENCH_RUNS:-5}
files=2001

work=$(mktemp -d -p "$root/build")
# shellcheck source=bench/lib/install_common.sh
. bench/lib/install_common.sh
trap 'stop_server; rm -rf "$work"' EXIT

package=$(bench_package "${BENCH_SIZE:-536870912}" "$files")
serve_package "$package"

ours=() downloads=() checks=() growth=()
plain=() plain_durable=() floor=() floor_durable=()
for i in $(seq "$runs"); do
  settle
  install_once "$base"
  check_unpacked "$work/run/oyun/1.0.0" "$files"
  ours+=("$t_install") downloads+=("$t_download") checks+=("$t_checked") growth+=("$growth_kib")
  echo "install $i: $t_install s (downloaded at $t_download s, checked at $t_checked s)," \
    "memory +$growth_kib KiB"

  settle
  curl_pipeline "$url"
  check_unpacked "$work/run/out" "$files"
  plain+=("$t_done") plain_durable+=("$t_durable")
  echo "curl + sha256sum + unzip $i: $t_done s, with sync $t_durable s"

  settle
  floor_pipeline "$url"
  check_unpacked "$work/run/out" "$files"
  floor+=("$t_done") floor_durable+=("$t_durable")
  echo "by-hand floor $i: $t_done s, with sync $t_durable s"
done

m_ours=$(median "${ours[@]}")
mib=$((size / 1048576))
name="full install, $mib MiB package, $files files, nginx HTTPS on loopback"
ours_figure="install (durable: its files flushed before the marker), median of $runs"
m=$(median "${plain[@]}")
row "$name" "$ours_figure" "$m_ours s" "curl + sha256sum + unzip as it is: $m s" \
  "$(ratio "$m_ours" "$m")" "-"
m=$(median "${plain_durable[@]}")
row "$name" "$ours_figure" "$m_ours s" "curl + sha256sum + unzip + sync (durable): $m s" \
  "$(ratio "$m_ours" "$m")" "<= 0.4"
floor_name="by-hand floor (6 ranged curls, openssl dgst, zipfile on 4 workers)"
m=$(median "${floor[@]}")
row "$name" "$ours_figure" "$m_ours s" "$floor_name as it is: $m s" "$(ratio "$m_ours" "$m")" "-"
m=$(median "${floor_durable[@]}")
row "$name" "$ours_figure" "$m_ours s" "$floor_name + sync (durable): $m s" \
  "$(ratio "$m_ours" "$m")" "<= 1.0"
row "$name" "of the install: manifest and download, median of $runs" \
  "$(median "${downloads[@]}") s" "-" "-" "-"
row "$name" "of the install: up to the package checked, median of $runs" \
  "$(median "${checks[@]}") s" "-" "-" "-"
for series in "install:ours" "curl + sha256sum + unzip:plain" \
  "curl + sha256sum + unzip + sync:plain_durable" "by-hand floor:floor" \
  "by-hand floor + sync:floor_durable"; do
  declare -n values=${series##*:}
  row "$name" "run-to-run spread of ${series%:*}, (max - min) / median of $runs" \
    "$(spread "${values[@]}") %" "-" "-" "< 20"
  unset -n values
done
row "$name" "install's memory growth (peak RSS - RSS at start), largest of $runs" \
  "$(awk -v k="$(largest "${growth[@]}")" 'BEGIN { printf "%.1f MiB", k / 1024 }')" "-" "-" "< 16"
