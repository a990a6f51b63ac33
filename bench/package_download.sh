#!/usr/bin/env bash
# Peak memory of a 100 MiB package downloaded in six parts from the local test server:
#   bench/package_download.sh [BUILD_DIR]     (default build/test)
# Prints the bench's own line and the "Maximum resident set size" of /usr/bin/time -v.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
bench=$build/bench/package_download_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tools/testserver/testserver.py make-certs "$work/certs"
mkdir -p "$work/root" "$work/parts"
head -c 104857600 /dev/urandom >"$work/root/paket.zip"
/usr/bin/python3 tools/testserver/testserver.py serve --root "$work/root" \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" --port-file "$work/port" \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

/usr/bin/time -v "$bench" "https://127.0.0.1:$port/paket.zip" 104857600 "$work/parts" \
  "$work/certs/ca.pem" 2>"$work/time.txt"
grep -E "Maximum resident set size|Elapsed" "$work/time.txt"
cat "$work/parts"/paket.indiriliyor.{0..5} | cmp - "$work/root/paket.zip" && echo "parts join to the package"
