#!/usr/bin/env bash
# Read disc throughput: a 4 GiB pressed virtual DVD read by kestrila-cli, against dd bs=1M copying
# the same backing file, in the same run and to the same file system. Both times include flushing
# the output to the disk, so the page cache does not flatter either. Prints both figures.
# Usage: [BENCH_DIR=DIR] bench/read_disc_bench.sh [SIZE_MIB]   (default 4096 MiB, a sparse source file;
# the files go to DIR, default build/; /dev/shm takes the disk out of the comparison)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-4096}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 2 --target kestrila-cli >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/read-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
truncate -s "${size_mib}M" "$work/disc.iso"
"$cli" media --virtual-recorder "dvd-rom:$work/drive" --load-image "$work/disc.iso" >/dev/null

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }
rate() { awk -v m="$size_mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

read_and_flush() {
  "$cli" read-disc --no-eject --virtual-recorder "dvd-rom:$work/drive" --out "$work/read.iso" && sync "$work/read.iso"
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
# Two rounds, alternating the order, and the better time of each, so neither gains from going first.
dd_s="" kr_s=""
for round in 1 2; do
  sync
  if [[ $round == 1 ]]; then
    dd_s=$(best "$(seconds dd if="$work/disc.iso" of="$work/dd.out" bs=1M conv=fsync)" "$dd_s"); rm -f "$work/dd.out"; sync
  fi
  kr_s=$(best "$(seconds read_and_flush)" "$kr_s")
  cmp -s "$work/disc.iso" "$work/read.iso" || { echo "read-disc output differs from the disc" >&2; exit 1; }
  rm -f "$work/read.iso"; sync
  if [[ $round == 2 ]]; then
    dd_s=$(best "$(seconds dd if="$work/disc.iso" of="$work/dd.out" bs=1M conv=fsync)" "$dd_s"); rm -f "$work/dd.out"; sync
  fi
done

dd_rate=$(rate "$dd_s"); kr_rate=$(rate "$kr_s")
printf 'dd bs=1M copy of the backing file: %8.1f MiB/s (%.2f s)\n' "$dd_rate" "$dd_s"
printf 'kestrila-cli read-disc:           %8.1f MiB/s (%.2f s)\n' "$kr_rate" "$kr_s"
printf 'read-disc / dd:                    %8.1f %%\n' "$(awk -v a="$kr_rate" -v b="$dd_rate" 'BEGIN { print 100 * a / b }')"
