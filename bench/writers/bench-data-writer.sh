#!/usr/bin/env bash
# Data writer throughput: an ISO (default 4 GiB) burnt by kestrila-cli through the system's data
# writer to a fresh virtual DVD+R, against dd copying the same bytes with 64 KiB blocks and fsync,
# run alternately by farm-bench (quote the medians; the ratio is taken pair by pair).
#   bench/writers/bench-data-writer.sh [GIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
gib=${1:-4}
runs=${2:-3}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kestrila-cli -j 2 >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrila-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A non-trivial pattern, so no layer can take a shortcut over zeros.
head -c $((gib * 1024 * 1024 * 1024)) /dev/urandom > "$work/source.iso"
echo "data: $gib GiB ISO, $runs runs each, alternating (A = data writer to a virtual DVD+R, B = dd)"
farm-bench -n "$runs" --timeout 3600 \
  --vs "sh -c 'dd if=$work/source.iso of=$work/copy.iso bs=64k conv=fsync status=none; rm -f $work/copy.iso'" \
  -- sh -c "rm -rf '$work/drive' && '$cli' burn-image --no-eject --virtual-recorder dvd+r:'$work/drive' '$work/source.iso' >/dev/null && rm -rf '$work/drive'"
