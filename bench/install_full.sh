#!/usr/bin/env bash
# The full install of a 512 MiB package of 2,001 files, from the install command to the
# written marker, against nginx over HTTPS on the loopback, side by side in one run with
#   - curl + sha256sum + unzip (one download, one hash, one unpack), and
#   - the fast by-hand floor: six ranged curls in parallel, `openssl dgst -sha256` over the
#     parts, Python's zipfile extracting from the parts on four worker processes.
# Also the run-to-run spread of the install and the process's memory growth during it.
# Run through bench/run, or by hand: BENCH_BUILD=build/bench bench/install_full.sh
#
# Needs nginx-light, curl, openssl, unzip, minisign, python3 (Debian packages). The package is
# made once by bench/make_package.py and kept in $BENCH_BUILD/bench-data.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD:-build/bench}
bench=$build/bench/full_install_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
for tool in nginx curl openssl unzip minisign python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done
runs=${BENCH_RUNS:-5}
size=536870912
files=2001

data=$build/bench-data
mkdir -p "$data"
package=$data/paket-$size-$files-v1.zip
if [ ! -f "$package" ]; then
  echo "making the package (once)"
  python3 bench/make_package.py "$package" --size "$size" --files "$files"
fi
sha=$(sha256sum "$package" | cut -d' ' -f1)

work=$(mktemp -d -p "$root/build")
chmod 755 "$work"  # nginx workers run as an unprivileged user
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Test CA and server certificate, the publisher's key, the signed manifest.
python3 tools/testserver/testserver.py make-certs "$work/certs"
mkdir -p "$work/www/paket" "$work/www/guncelleme" "$work/key"
ln "$package" "$work/www/paket/1.0.0.zip" 2>/dev/null || cp "$package" "$work/www/paket/1.0.0.zip"
minisign -G -W -p "$work/key/pub" -s "$work/key/sec" >/dev/null
printf 'quillmarrow-paket\n1.0.0\n%s\n%s\n\n' "$sha" "$size" >"$work/key/text"
minisign -S -q -H -s "$work/key/sec" -m "$work/key/text" -x "$work/key/sig" -t bench
imza=$(base64 -w0 <"$work/key/sig")
public_key=$(base64 -w0 <"$work/key/pub")
printf '{"surum":"1.0.0","sha256":"%s","boyut":%s,"adres":"/paket/1.0.0.zip","imza":"%s"}' \
  "$sha" "$size" "$imza" >"$work/www/guncelleme/surum.json"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  types { application/zip zip; application/json json; }
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/certs/server.pem;
    ssl_certificate_key $work/certs/server.key;
    root $work/www;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
base=https://127.0.0.1:$port
for _ in $(seq 50); do
  curl -sf --cacert "$work/certs/ca.pem" -o /dev/null "$base/guncelleme/surum.json" && break
  sleep 0.1
done
url=$base/paket/1.0.0.zip

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
# Each run starts with nothing of the last one waiting to be written.
settle() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  sync
}

ours=() downloads=() checks=() growth=()
for i in $(seq "$runs"); do
  settle
  read -r seconds download checked rss_start rss_peak < <("$bench" "$base" "$public_key" \
    "$work/certs/ca.pem" "$work/run")
  [ -f "$work/run/oyun/.etkin" ] || { echo "install left no marker" >&2; exit 1; }
  ours+=("$seconds") downloads+=("$download") checks+=("$checked")
  growth+=("$((rss_peak - rss_start))")
  echo "install $i: $seconds s (downloaded at $download s, checked at $checked s)," \
    "memory +$((rss_peak - rss_start)) KiB"
done
unpacked=$(find "$work/run/oyun/1.0.0" -type f | wc -l)
[ "$unpacked" -eq "$files" ] || { echo "unpacked $unpacked files, not $files" >&2; exit 1; }

plain=()
for i in $(seq 3); do
  settle
  start=$(now)
  curl -sS --fail --cacert "$work/certs/ca.pem" -o "$work/run/paket.zip" "$url"
  echo "$sha  $work/run/paket.zip" | sha256sum --quiet -c -
  unzip -q "$work/run/paket.zip" -d "$work/run/out"
  plain+=("$(since "$start")")
  echo "curl + sha256sum + unzip $i: ${plain[-1]} s"
done

part=$(((size + 5) / 6))
floor=()
for i in $(seq 3); do
  settle
  start=$(now)
  pids=()
  for p in 0 1 2 3 4 5; do
    first=$((p * part)) last=$(((p + 1) * part - 1))
    [ "$last" -lt "$size" ] || last=$((size - 1))
    curl -sS --fail --cacert "$work/certs/ca.pem" -r "$first-$last" -o "$work/run/p.$p" "$url" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  got=$(cat "$work/run"/p.{0..5} | openssl dgst -sha256 -r | cut -d' ' -f1)
  [ "$got" = "$sha" ] || { echo "floor: parts do not hash to the package" >&2; exit 1; }
  python3 bench/extract_parts.py "$work/run/out" 4 "$work/run"/p.{0..5}
  floor+=("$(since "$start")")
  echo "by-hand floor $i: ${floor[-1]} s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f", (v[NR] - v[1]) / m * 100 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

m_ours=$(median "${ours[@]}") m_plain=$(median "${plain[@]}") m_floor=$(median "${floor[@]}")
max_growth=$(printf '%s\n' "${growth[@]}" | sort -n | tail -n1)
name="full install, 512 MiB package, $files files, nginx HTTPS on loopback"
row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$@"; }
row "wall time, median of $runs" "$m_ours s" "curl + sha256sum + unzip: $m_plain s (median of 3)" \
  "$(ratio "$m_ours" "$m_plain")" "<= 0.4"
row "wall time, median of $runs" "$m_ours s" \
  "by-hand floor (6 ranged curls, openssl dgst, zipfile on 4 workers): $m_floor s (median of 3)" \
  "$(ratio "$m_ours" "$m_floor")" "<= 1.3"
row "of it: manifest and download, median of $runs" "$(median "${downloads[@]}") s" "-" "-" "-"
row "of it: up to the package checked, median of $runs" "$(median "${checks[@]}") s" "-" "-" "-"
row "run-to-run spread, (max - min) / median of $runs" "$(spread "${ours[@]}") %" "-" "-" "< 20"
row "process memory growth (peak RSS - RSS at start), largest of $runs" \
  "$(awk -v k="$max_growth" 'BEGIN { printf "%.1f MiB", k / 1024 }')" "-" "-" "< 16"
