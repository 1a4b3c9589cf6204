#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for SECONDS (default 60).
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cue clonecd nero alcohol ifo audio import
# Each target keeps its corpus in build/fuzz/corpus/TARGET (seeded from tests/fuzz/TARGET); a crash
# or hang stops that target and leaves the input in build/fuzz/findings/TARGET. The summary prints
# how long each target ran and whether it stayed clean.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(cue clonecd nero alcohol ifo audio import)
./scripts/install-packages.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRILA_FUZZ=ON \
  -DKESTRILA_TESTS=OFF >/dev/null || exit 1
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" || exit 1
if [[ " ${targets[*]} " == *" import "* ]]; then cmake --build "$dir" --target bench_fsi_import || exit 1; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Seeds for the import: small discs made by genisoimage, kept as records of a 4-byte sector number
# and the sector (the sectors that are not zeros, up to 128 KiB).
seed_import() {
  local into=$1 tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/tree/sub" "$tmp/tree/empty"
  echo hello > "$tmp/tree/a.txt"
  echo "second file" > "$tmp/tree/sub/b.txt"
  echo "a long name" > "$tmp/tree/sub/a name longer than the sixty-four characters Joliet gives a file name.txt"
  ln -s ../a.txt "$tmp/tree/sub/link"
  local n=0
  for options in "-J -udf" "-J" "-udf" "" "-R -J" "-R"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    genisoimage -quiet $options -o "$tmp/disc.iso" "$tmp/tree" 2>/dev/null || continue
    python3 - "$tmp/disc.iso" "$into/seed-$n" <<'PY'
import struct, sys
disc = open(sys.argv[1], "rb").read()
out = bytearray()
for lba in range(len(disc) // 2048):
    sector = disc[lba * 2048:(lba + 1) * 2048]
    if any(sector) and len(out) + 2052 <= 131072:
        out += struct.pack("<I", lba) + sector
open(sys.argv[2], "wb").write(out)
PY
  done
  rm -rf "$tmp"
  # A folder of 100,000 entries (ISO 9660), a UDF session whose root claims 200 extents of almost
  # 1 GB for 2,048 bytes, and Rock Ridge sessions with a chain of continuation areas (and one with
  # the chain made a loop).
  "$dir/bench/bench_fsi_import" 100000 1 --seeds "$into" >/dev/null || return 1
}

summary=()
status=0
for t in "${targets[@]}"; do
  corpus=$dir/corpus/$t findings=$dir/findings/$t
  mkdir -p "$corpus" "$findings"
  seeds=()
  [[ -d tests/fuzz/$t ]] && seeds=(tests/fuzz/$t)
  max_len=65536
  if [[ $t == import ]]; then
    seed_import "$corpus" || exit 1
    max_len=$(stat -c %s "$corpus"/* | sort -n | tail -1)
    (( max_len >= 131072 )) || max_len=131072
  fi
  start=$(date +%s)
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$dir/fuzz_$t.log" 2>&1
  rc=$?
  ran=$(( $(date +%s) - start ))
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/fuzz_$t.log" | awk '{print $2}' | tail -1)
  [[ -n $runs ]] || runs=$(grep -oE '^#[0-9]+' "$dir/fuzz_$t.log" | tail -1 | tr -d '#')
  if [[ $rc -eq 0 ]]; then summary+=("$t: clean for ${ran}s (${runs:-?} inputs)")
  else summary+=("$t: FOUND a problem after ${ran}s, see $dir/fuzz_$t.log and $findings"); status=1; fi
done
printf '%s\n' "${summary[@]}"
exit $status
