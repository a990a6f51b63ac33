#!/usr/bin/env bash
# The install's slow work, in a scratch folder on the disk that holds /var/tmp:
#   bench/run install, or bench/install.sh [BUILD_DIR]
# An update of a 20,000-file version with 1 % of its files changed (status time, install
# time, bytes fetched against the package size), then a 512 MiB package of 2,001 files:
# hashing its parts in place, unpacking on one and on several workers, the cost of flushing
# the unpacked files (one syncfs against one fsync per file), and the memory the work takes.
# Each figure is the median of BENCH_RUNS runs (default 5).
#
# The bench publishes its versions with the tests' publisher and HTTPS test server, so it
# needs a build with the tests: bench/run's (BENCH_BUILD), or BUILD_DIR when given.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BENCH_BUILD:-build/bench}}
bench=$build/bench/install_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d /var/tmp/qm-install-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-5}
"$bench" update "$work/update" 20000 "$runs"
"$bench" unpack "$work/unpack" 512 2001 "$runs"
