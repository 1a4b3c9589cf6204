#!/usr/bin/env bash
# Burning onto several recorders at once: one burn-image of a 2 GiB ISO onto two virtual DVD+R
# recorders in parallel (A) against the same burn onto one (B), timed by farm-bench in alternation;
# the target is A/B <= 1.3. A second pair sets the same burn against two single-recorder processes
# at once, which store the same two discs without sharing anything: what the sharing itself costs.
# A third does the first with the image piped through standard input, which can be read only once,
# so the two-recorder run shows the source is read once.
# Usage: [BENCH_DIR=DIR] [RUNS=5] bench/parallel_burn_bench.sh [SIZE_MIB]   (default 2048; the discs
# and the sparse source go to DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-2048}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 2 --target kestrila-cli >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/parallel-burn.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A source of random bytes: every sector differs, so a disc holding the wrong sectors shows, and no
# layer below (a virtual disk's host storage, say) can store it more cheaply than real disc data.
# (A MiB repeated is cheaper for a host to store, which flatters the one-recorder run.)
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/disc.iso"
size=$(stat -c %s "$work/disc.iso")

# One timed burn: fresh virtual DVD+R recorders (one per argument after the mode), removed after.
cat >"$work/burn.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
mode=\$1; shift
args=()
n=0
for name in "\$@"; do
  rm -rf "$work/\$name"
  args+=(--virtual-recorder "dvd+r:$work/\$name" --recorder "virtual\$n")  # virtual recorders are numbered in order
  n=\$((n + 1))
done
if [[ \$mode == file ]]; then
  "$cli" "\${args[@]}" burn-image "$work/disc.iso" --no-eject --no-prompt
elif [[ \$mode == procs ]]; then  # one process per recorder, each reading the image itself
  pids=()
  for name in "\$@"; do
    "$cli" --virtual-recorder "dvd+r:$work/\$name" --recorder virtual0 burn-image "$work/disc.iso" --no-eject --no-prompt &
    pids+=(\$!)
  done
  for pid in "\${pids[@]}"; do wait \$pid; done
else
  "$cli" "\${args[@]}" burn-image - --size $size --no-eject --no-prompt <"$work/disc.iso"
fi
if [[ \${CHECK:-0} == 1 ]]; then
  for name in "\$@"; do cmp -s "$work/disc.iso" "$work/\$name/disc-0001.iso" -n $size || { echo "\$name differs" >&2; exit 1; }; done
fi
for name in "\$@"; do rm -rf "$work/\$name"; done
SH
chmod +x "$work/burn.sh"
# Every disc is checked against the source once, outside the timed runs.
for mode in file pipe; do
  CHECK=1 "$work/burn.sh" $mode one two >"$work/check.log" 2>&1 || { cat "$work/check.log" >&2; exit 1; }
done
echo "== the discs of both routes equal the source"
runs=${RUNS:-5}
echo "== burn-image FILE: two recorders (A) vs one (B), ${size_mib} MiB"
farm-bench -n "$runs" --timeout 3000 --vs "$work/burn.sh file one" -- "$work/burn.sh" file one two
echo "== burn-image FILE: two recorders in one process (A) vs one process per recorder at once (B), the cost of storing two discs"
farm-bench -n "$runs" --timeout 3000 --vs "$work/burn.sh procs one two" -- "$work/burn.sh" file one two
echo "== burn-image - (standard input, read once): two recorders (A) vs one (B)"
farm-bench -n "$runs" --timeout 3000 --vs "$work/burn.sh pipe one" -- "$work/burn.sh" pipe one two
