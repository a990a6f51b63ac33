#!/usr/bin/env bash
# A 100 MiB package downloaded in six parts from the local test server (tools/testserver):
# wall time and peak memory of the download alone, medians of BENCH_RUNS runs (default 5).
# Run through bench/run, or by hand:
#   BENCH_BUILD=build/bench bench/package_download.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/bench}
bench=$build/bench/package_download_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=104857600
/usr/bin/python3 tools/testserver/testserver.py make-certs "$work/certs"
mkdir -p "$work/root" "$work/parts"
head -c "$size" /dev/urandom >"$work/root/paket.zip"
/usr/bin/python3 tools/testserver/testserver.py serve --root "$work/root" \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" --port-file "$work/port" \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

runs=${BENCH_RUNS:-5}
median() { sort -g | awk '{a[NR]=$1} END {printf "%.3f", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for run in $(seq "$runs"); do
  rm -rf "$work/parts"
  mkdir -p "$work/parts"
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$bench" "https://127.0.0.1:$port/paket.zip" \
    "$size" "$work/parts" "$work/certs/ca.pem"
  cat "$work/parts"/paket.indiriliyor.{0..5} | cmp - "$work/root/paket.zip"
  read -r seconds kib <"$work/time.txt"
  echo "$seconds" >>"$work/seconds"
  echo "$kib" >>"$work/kib"
  echo "download $run: $seconds s, peak $kib KiB"
done
name="package download, 100 MiB in six parts, Python test server"
printf 'ROW\t%s\t%s\t%s\t-\t-\t-\n' "$name" "wall time, median of $runs" "$(median <"$work/seconds") s"
printf 'ROW\t%s\t%s\t%s\t-\t-\t-\n' "$name" "peak resident memory, median of $runs" \
  "$(awk -v k="$(median <"$work/kib")" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
