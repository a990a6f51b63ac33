#!/usr/bin/env bash
# The install's slow work, in a scratch folder on the disk that holds /var/tmp:
#   bench/install.sh [BUILD_DIR]     (default build/test)
# An update of a 20,000-file version with 1 % of its files changed (status time, install
# time, bytes fetched against the package size), then a 512 MiB package of 2,001 files:
# hashing its parts in place, unpacking on one and on several workers, the cost of flushing
# the unpacked files, and the memory the unpack takes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
bench=$build/bench/install_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d /var/tmp/qm-install-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" update "$work/update" 20000
"$bench" unpack "$work/unpack" 512 2001
