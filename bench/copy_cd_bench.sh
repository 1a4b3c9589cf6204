#!/usr/bin/env bash
# Copy CD of a virtual CD-R (a Mode 1 data track and an audio track, burnt disc-at-once) into
# BIN/CUE with kestrila-cli copy-cd, against dd copying the disc's own .bin with 1 MiB blocks, run
# alternately by farm-bench (quote the medians; the ratio is taken pair by pair). Both commands
# remove their previous output inside the timed command, and both sync what they wrote.
#   bench/copy_cd_bench.sh [MB] [RUNS]    (default 600 MB, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-600}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kestrila-cli -j 2 >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrila-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

sectors=$((mb * 1048576 / 2352 / 2))
head -c $((sectors * 2352)) /dev/urandom > "$work/source.bin"
head -c $((sectors * 2352)) /dev/urandom >> "$work/source.bin"
cat > "$work/source.cue" <<CUE
FILE "source.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 00 $(printf '%02d:%02d:%02d' $((sectors / 4500)) $((sectors / 75 % 60)) $((sectors % 75)))
    INDEX 01 $(printf '%02d:%02d:%02d' $(((sectors + 150) / 4500)) $(((sectors + 150) / 75 % 60)) $(((sectors + 150) % 75)))
CUE
KESTRILA_VIRTUAL_TIME=1 "$cli" burn-image "$work/source.cue" --no-eject --virtual-recorder "cd-r:$work/drive" \
  --no-prompt >/dev/null 2>&1
disc=$(ls "$work"/drive/*.bin | head -1)
echo "disc: $(( $(stat -c %s "$disc") / 1048576 )) MiB in $(( $(stat -c %s "$disc") / 2352 )) sectors"

runs=${2:-5}
dd_cmd="sh -c 'rm -f $work/dd.bin; dd if=$disc of=$work/dd.bin bs=1M conv=fsync status=none'"
copy="rm -f '$work/copy.cue' '$work/copy.bin'; '$cli' copy-cd --out '$work/copy.cue' --virtual-recorder 'cd-r:$work/drive' --no-prompt >/dev/null 2>&1"
echo "A = copy-cd from the virtual CD-R, B = dd of its .bin; $runs runs each, alternating"
farm-bench -n "$runs" --timeout 1800 --vs "$dd_cmd" -- sh -c "$copy"
cmp "$work/copy.bin" "$disc" && echo "the copy's .bin equals the disc's"
