#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for SECONDS (default 60).
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cue clonecd nero alcohol ifo audio
# Each target keeps its corpus in build/fuzz/corpus/TARGET (seeded from tests/fuzz/TARGET); a crash
# or hang stops that target and leaves the input in build/fuzz/findings/TARGET. The summary prints
# how long each target ran and whether it stayed clean.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(cue clonecd nero alcohol ifo audio)
./scripts/install-packages.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRILA_FUZZ=ON \
  -DKESTRILA_TESTS=OFF >/dev/null || exit 1
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" || exit 1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
summary=()
status=0
for t in "${targets[@]}"; do
  corpus=$dir/corpus/$t findings=$dir/findings/$t
  mkdir -p "$corpus" "$findings"
  seeds=()
  [[ -d tests/fuzz/$t ]] && seeds=(tests/fuzz/$t)
  start=$(date +%s)
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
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
