# Sourced by the install benchmarks (install_full.sh, install_link.sh): the benchmark's game
# package, nginx serving it over HTTPS on the loopback, the by-hand pipelines the install is
# set against, and the figures' arithmetic. The caller sets `root` (the repository), `build`
# and `work` (a scratch folder below $root/build, on the disk the install writes to) and
# calls stop_server on exit.
#
# Needs nginx-light, curl, aria2, openssl, unzip, minisign, python3 (scripts/install-deps --bench).

for tool in nginx curl aria2c openssl unzip minisign python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done

# The package of SIZE bytes and FILES files (bench/make_package.py, deterministic), made once
# and kept in $build/bench-data; prints its path.
bench_package() {
  local size=$1 files=$2 data=$build/bench-data
  mkdir -p "$data"
  local package=$data/paket-$size-$files-v1.zip
  if [ ! -f "$package" ]; then
    echo "making the package $package (once)" >&2
    python3 "$root/bench/make_package.py" "$package" --size "$size" --files "$files" >&2
  fi
  echo "$package"
}

# Serves PACKAGE as version 1.0.0 under a manifest signed by a fresh publisher key, over
# HTTPS on a free loopback port, with TLS 1.3 as a current server has it (this nginx offers
# only up to 1.2 unless told). Sets: port, base (the servers' address), url (the
# package's), sha, size, public_key, ca (the test CA's PEM file).
nginx_pid=""
serve_package() {
  local package=$1
  sha=$(sha256sum "$package" | cut -d' ' -f1)
  size=$(stat -c %s "$package")
  ca=$work/certs/ca.pem
  chmod 755 "$work"  # nginx workers run as an unprivileged user
  python3 "$root/tools/testserver/testserver.py" make-certs "$work/certs"
  mkdir -p "$work/www/paket" "$work/www/guncelleme" "$work/key" "$work/nginx"
  ln "$package" "$work/www/paket/1.0.0.zip" 2>/dev/null || cp "$package" "$work/www/paket/1.0.0.zip"
  minisign -G -W -p "$work/key/pub" -s "$work/key/sec" >/dev/null
  printf 'quillmarrow-paket\n1.0.0\n%s\n%s\n\n' "$sha" "$size" >"$work/key/text"
  minisign -S -q -H -s "$work/key/sec" -m "$work/key/text" -x "$work/key/sig" -t bench
  local imza
  imza=$(base64 -w0 <"$work/key/sig")
  public_key=$(base64 -w0 <"$work/key/pub")
  printf '{"surum":"1.0.0","sha256":"%s","boyut":%s,"adres":"/paket/1.0.0.zip","imza":"%s"}' \
    "$sha" "$size" "$imza" >"$work/www/guncelleme/surum.json"

  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 256; }
http {
  access_log $work/nginx/access.log;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  types { application/zip zip; application/json json; }
  server {
    listen 127.0.0.1:$port ssl;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/certs/server.pem;
    ssl_certificate_key $work/certs/server.key;
    root $work/www;
  }
}
EOF
  nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  base=https://127.0.0.1:$port
  url=$base/paket/1.0.0.zip
  local _
  for _ in $(seq 100); do
    curl -sf --cacert "$ca" -o /dev/null "$base/guncelleme/surum.json" && return 0
    sleep 0.1
  done
  echo "nginx did not answer on $base" >&2
  exit 1
}

# How many requests for the package nginx has answered so far.
package_requests() { grep -c ' /paket/' "$work/nginx/access.log" || true; }

stop_server() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }

# Each run starts from an empty folder with nothing of the last run waiting to be written.
settle() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  sync -f "$work"
}

# The durable end of a by-hand pipeline: the same flush the install makes before its marker,
# one syncfs of the file system that holds the files.
flush() { sync -f "$work/run"; }

# One install through the install command (the core's install driver, as the program runs
# it) from BASE; sets: t_install, t_download, t_checked, growth_kib. The game lands in
# $work/run/oyun; its marker is checked.
install_once() {
  local from=$1 rss_start rss_peak
  read -r t_install t_download t_checked rss_start rss_peak < <("$build/bench/full_install_bench" \
    "$from" "$public_key" "$ca" "$work/run")
  [ -n "${rss_peak:-}" ] || { echo "the install failed" >&2; exit 1; }
  [ -f "$work/run/oyun/.etkin" ] || { echo "the install left no marker" >&2; exit 1; }
  growth_kib=$((rss_peak - rss_start))
}

# The files the last install or pipeline unpacked, counted against FILES.
check_unpacked() {
  local folder=$1 files=$2 n
  n=$(find "$folder" -type f | wc -l)
  [ "$n" -eq "$files" ] || { echo "unpacked $n files in $folder, not $files" >&2; exit 1; }
}

# `curl` + `sha256sum` + `unzip` from URL (one connection); sets t_done (the pipeline as it
# is) and t_durable (then flushed), and curl_rate: the bytes per second of curl's transfer of
# the body, from its first byte to its last (the handshake left out).
curl_pipeline() {
  local from=$1 start
  start=$(now)
  curl_rate=$(curl -sS --fail --cacert "$ca" -o "$work/run/paket.zip" \
    -w '%{size_download} %{time_starttransfer} %{time_total}' "$from" |
    awk '{ printf "%.0f", $1 / ($3 - $2) }')
  echo "$sha  $work/run/paket.zip" | sha256sum --quiet -c -
  unzip -q "$work/run/paket.zip" -d "$work/run/out"
  t_done=$(since "$start")
  flush
  t_durable=$(since "$start")
}

# `aria2c -x6` (six connections, the file split in six, space taken at once with fallocate,
# aria2's fastest way on ext4) + `sha256sum` + `unzip` from URL; sets t_done and t_durable.
aria2_pipeline() {
  local from=$1 start
  start=$(now)
  aria2c -q -x6 -s6 --file-allocation=falloc --ca-certificate="$ca" --allow-overwrite=true \
    --auto-file-renaming=false --summary-interval=0 -d "$work/run" -o paket.zip "$from"
  echo "$sha  $work/run/paket.zip" | sha256sum --quiet -c -
  unzip -q "$work/run/paket.zip" -d "$work/run/out"
  t_done=$(since "$start")
  flush
  t_durable=$(since "$start")
}

# The fast by-hand floor: six ranged curls in parallel, `openssl dgst -sha256` over the
# parts, Python's zipfile extracting from the parts on four worker processes; sets t_done
# and t_durable.
floor_pipeline() {
  local from=$1 start part p first last got pids=()
  part=$(((size + 5) / 6))
  start=$(now)
  for p in 0 1 2 3 4 5; do
    first=$((p * part)) last=$(((p + 1) * part - 1))
    [ "$last" -lt "$size" ] || last=$((size - 1))
    curl -sS --fail --cacert "$ca" -r "$first-$last" -o "$work/run/p.$p" "$from" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  got=$(cat "$work/run"/p.{0..5} | openssl dgst -sha256 -r | cut -d' ' -f1)
  [ "$got" = "$sha" ] || { echo "floor: the parts do not hash to the package" >&2; exit 1; }
  python3 "$root/bench/extract_parts.py" "$work/run/out" 4 "$work/run"/p.{0..5}
  t_done=$(since "$start")
  flush
  t_durable=$(since "$start")
}

# Figures. The spread of a series is (max - min) / median, in per cent.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.0f", (v[NR] - v[1]) / m * 100 }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# A result row for bench/run: benchmark, figure, value, compared-against, ratio, goal.
row() { printf 'ROW\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
