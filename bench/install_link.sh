#!/usr/bin/env bash
# The full install over an emulated player's home link, against the by-hand ways over the
# same link: nginx over HTTPS on the loopback behind bench/link_shaper.cpp, a relay that adds
# the round trip and caps the total rate of all connections together, as one home line does
# (the kernel here has no netem). Two links:
#   - 40 ms round trip at 200 Mbit/s, the 512 MiB package of 2,001 files;
#   - 150 ms round trip at 50 Mbit/s, a 128 MiB package of 2,001 files.
# For each link, in one run:
#   - the shaper's own check: a plain curl's transfer rate against the cap, and a small
#     request's time to its first byte against three round trips (TCP, TLS 1.3, the request);
#   - the local unpack: the install with the whole package already downloaded (its six parts
#     in place), from nginx directly: the manifest, the check, the unpack and the flush;
#   - the install over the link, against the link's own transfer time of the package
#     (bytes * 8 / rate; handshakes not counted) plus that local unpack;
#   - curl + sha256sum + unzip and aria2c -x6 + sha256sum + unzip over the link, each timed as
#     it is and after a sync of its file system (durable, as the install is).
# Runs of the install and the two pipelines take turns.
# Run through bench/run, or by hand: BENCH_BUILD=build/bench bench/install_link.sh
#
# BENCH_RUNS (default 5) runs of each; BENCH_LINKS to choose links, as "RTT_MS:MBIT:BYTES"
# separated by spaces (e.g. "40:200:33554432" for a quick look).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD:-build/bench}
for program in full_install_bench link_shaper; do
  [ -x "$build/bench/$program" ] || { echo "build $build/bench/$program first" >&2; exit 1; }
done
runs=${BENCH_RUNS:-5}
files=2001
links=${BENCH_LINKS:-"40:200:536870912 150:50:134217728"}

work=""
shaper_pid=""
stop_shaper() {
  if [ -n "$shaper_pid" ]; then
    kill "$shaper_pid" 2>/dev/null || true
    wait "$shaper_pid" 2>/dev/null || true
    shaper_pid=""
  fi
}
cleanup() {
  stop_shaper
  stop_server
  [ -z "$work" ] || rm -rf "$work"
}
work=$(mktemp -d -p "$root/build")
# shellcheck source=bench/lib/install_common.sh
. bench/lib/install_common.sh
trap cleanup EXIT

# The package cut into the install's part files, made once beside the package: the local
# unpack starts from them as from a finished download (hard links, so nothing is copied).
package_parts() {
  local package=$1 length folder
  folder=${package%.zip}.parts
  length=$(((size + 5) / 6))
  if [ ! -f "$folder/paket.indiriliyor.5" ]; then
    mkdir -p "$folder"
    split -b "$length" -d -a 1 "$package" "$folder/paket.indiriliyor."
  fi
  echo "$folder"
}

for link in $links; do
  IFS=: read -r rtt_ms mbit bytes <<<"$link"
  package=$(bench_package "$bytes" "$files")
  serve_package "$package"
  parts=$(package_parts "$package")
  mib=$((size / 1048576))

  # The link is not part of what is measured: the relay runs with a real-time priority where
  # the system grants one, so that a busy machine does not make it late (it reports how late
  # it woke at worst, below).
  rm -f "$work/shaper.port"
  priority=()
  chrt -f 10 true 2>/dev/null && priority=(chrt -f 10)
  "${priority[@]}" "$build/bench/link_shaper" "$port" "$rtt_ms" "$mbit" "$work/shaper.port" \
    2>"$work/shaper.log" &
  shaper_pid=$!
  for _ in $(seq 100); do [ -f "$work/shaper.port" ] && break; sleep 0.05; done
  [ -f "$work/shaper.port" ] || { echo "the link shaper did not start" >&2; exit 1; }
  shaped=https://127.0.0.1:$(cat "$work/shaper.port")
  echo "link: $rtt_ms ms round trip, $mbit Mbit/s, $mib MiB package; shaper at $shaped"

  # The time a small request's first byte takes on a new connection, through the link and
  # straight to nginx: the difference is what the link adds, three round trips (TCP's
  # handshake, TLS 1.3's, the request) when the shaper does what it says.
  first_byte=() first_byte_direct=()
  for i in $(seq "$runs"); do
    first_byte+=("$(curl -sS --fail --cacert "$ca" -o /dev/null -w '%{time_starttransfer}' \
      "$shaped/guncelleme/surum.json")")
    first_byte_direct+=("$(curl -sS --fail --cacert "$ca" -o /dev/null -w '%{time_starttransfer}' \
      "$base/guncelleme/surum.json")")
  done
  echo "small request, time to first byte through the link: ${first_byte[*]} s; straight: ${first_byte_direct[*]} s"

  local_unpack=()
  for i in $(seq "$runs"); do
    settle
    mkdir -p "$work/run/oyun"
    ln "$parts"/paket.indiriliyor.? "$work/run/oyun/"
    printf '%s' "$sha" >"$work/run/oyun/paket.indiriliyor.kimlik"
    before=$(package_requests)
    install_once "$base"
    [ "$(package_requests)" -eq "$before" ] || { echo "the local unpack downloaded the package" >&2; exit 1; }
    check_unpacked "$work/run/oyun/1.0.0" "$files"
    local_unpack+=("$t_install")
    echo "local unpack $i (the install from its parts): $t_install s"
  done

  ours=() downloads=() plain=() plain_durable=() aria=() aria_durable=() rates=()
  for i in $(seq "$runs"); do
    settle
    install_once "$shaped"
    check_unpacked "$work/run/oyun/1.0.0" "$files"
    ours+=("$t_install") downloads+=("$t_download")
    echo "install $i over the link: $t_install s (downloaded at $t_download s)"

    settle
    curl_pipeline "$shaped/paket/1.0.0.zip"
    check_unpacked "$work/run/out" "$files"
    plain+=("$t_done") plain_durable+=("$t_durable") rates+=("$curl_rate")
    echo "curl + sha256sum + unzip $i over the link: $t_done s, with sync $t_durable s" \
      "(curl's transfer at $(awk -v r="$curl_rate" 'BEGIN { printf "%.1f", r * 8 / 1e6 }') Mbit/s)"

    settle
    aria2_pipeline "$shaped/paket/1.0.0.zip"
    check_unpacked "$work/run/out" "$files"
    aria+=("$t_done") aria_durable+=("$t_durable")
    echo "aria2c -x6 + sha256sum + unzip $i over the link: $t_done s, with sync $t_durable s"
  done
  stop_shaper
  stop_server
  cat "$work/shaper.log"
  late=$(sed -n 's/.*woke at worst \([0-9.]*\) ms.*/\1/p' "$work/shaper.log")
  [ -n "$late" ] || { echo "the link shaper did not report" >&2; exit 1; }
  rm -rf "${work:?}"/*

  name="full install over an emulated home link: $rtt_ms ms round trip, $mbit Mbit/s shared,"
  name+=" $mib MiB package, $files files"
  rtt=$(awk -v r="$rtt_ms" 'BEGIN { printf "%.3f", r / 1000 }')
  m=$(median "${rates[@]}")
  row "$name" "link check: a plain curl's transfer rate, median of $runs" \
    "$(awk -v r="$m" 'BEGIN { printf "%.1f Mbit/s", r * 8 / 1e6 }')" "the link's cap: $mbit Mbit/s" \
    "$(awk -v r="$m" -v c="$mbit" 'BEGIN { printf "%.3f", r * 8 / 1e6 / c }')" "0.95 to 1.01"
  added=$(awk -v a="$(median "${first_byte[@]}")" -v b="$(median "${first_byte_direct[@]}")" \
    'BEGIN { printf "%.3f", a - b }')
  row "$name" "link check: what the link adds to a small request's time to its first byte on a new connection, medians of $runs" \
    "$added s" "3 round trips (TCP, TLS 1.3, the request): $(awk -v r="$rtt" 'BEGIN { printf "%.3f", 3 * r }') s" \
    "$(awk -v a="$added" -v r="$rtt" 'BEGIN { printf "%.2f", a / (3 * r) }')" "0.95 to 1.1"

  queue_ms=$(awk -v r="$rtt_ms" 'BEGIN { print (r > 20) ? r : 20 }')
  # Later than the depth of the line's queue, the line would have run dry.
  how="at real-time priority"
  [ ${#priority[@]} -gt 0 ] || how="at normal priority"
  row "$name" "link check: how late the relay woke for its timer at worst, $how" \
    "$late ms" "the line's queue: $queue_ms ms" "-" "< $queue_ms"

  transfer=$(awk -v b="$size" -v c="$mbit" 'BEGIN { printf "%.3f", b * 8 / (c * 1e6) }')
  m_local=$(median "${local_unpack[@]}")
  reference=$(awk -v a="$transfer" -v b="$m_local" 'BEGIN { printf "%.3f", a + b }')
  m_ours=$(median "${ours[@]}")
  ours_figure="install (durable), median of $runs"
  row "$name" "$ours_figure" "$m_ours s" \
    "the link's transfer time of the package $transfer s + local unpack $m_local s = $reference s" \
    "$(ratio "$m_ours" "$reference")" "<= 1.15"
  m=$(median "${plain_durable[@]}")
  row "$name" "$ours_figure" "$m_ours s" "curl + sha256sum + unzip + sync (durable): $m s" \
    "$(ratio "$m_ours" "$m")" "< 1"
  m=$(median "${aria_durable[@]}")
  row "$name" "$ours_figure" "$m_ours s" "aria2c -x6 + sha256sum + unzip + sync (durable): $m s" \
    "$(ratio "$m_ours" "$m")" "< 1"
  m=$(median "${plain[@]}")
  row "$name" "$ours_figure" "$m_ours s" "curl + sha256sum + unzip as it is: $m s" \
    "$(ratio "$m_ours" "$m")" "-"
  m=$(median "${aria[@]}")
  row "$name" "$ours_figure" "$m_ours s" "aria2c -x6 + sha256sum + unzip as it is: $m s" \
    "$(ratio "$m_ours" "$m")" "-"
  m=$(median "${downloads[@]}")
  row "$name" "of the install: manifest and download, median of $runs" "$m s" \
    "the link's transfer time $transfer s" "$(ratio "$m" "$transfer")" "-"
  row "$name" "local unpack: the install from its downloaded parts, median of $runs" \
    "$m_local s" "-" "-" "-"
  for series in "install:ours" "local unpack:local_unpack" \
    "curl + sha256sum + unzip + sync:plain_durable" \
    "aria2c -x6 + sha256sum + unzip + sync:aria_durable"; do
    declare -n values=${series##*:}
    row "$name" "run-to-run spread of ${series%:*}, (max - min) / median of $runs" \
      "$(spread "${values[@]}") %" "-" "-" "< 20"
    unset -n values
  done
done
