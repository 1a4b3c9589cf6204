#!/usr/bin/env bash
# Burning a BIN/CUE CD image (a Mode 1 data track in raw 2352-byte sectors and a short audio
# track, so the disc-at-once writer takes it) onto a virtual CD-R with kestrila-cli, against dd
# copying the same .bin with 64 KiB blocks and conv=fsync, run alternately by farm-bench (quote the
# medians; the ratio is taken pair by pair). The virtual recorder makes sync, headers, EDC and ECC
# of every data sector and keeps the disc as .bin/.cue and .iso; the flush waits only for the .bin
# (the bytes dd writes), the .iso is left to the host to write back.
#   bench/writers/bench-cd-write.sh [MB] [RUNS]    (default 600 MB, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
mb=${1:-600}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kestrila-cli -j 2 >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrila-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Mode 1 sectors made by the CLI's own encoder would measure it against itself; the data track's
# raw sectors only need the right size here: the writer sends their 2048 user bytes.
sectors=$((mb * 1048576 / 2352))
head -c $((sectors * 2352)) /dev/urandom > "$work/data.bin"
head -c $((300 * 2352)) /dev/urandom >> "$work/data.bin"
cat > "$work/disc.cue" <<CUE
FILE "data.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    PREGAP 00:02:00
    INDEX 01 $(printf '%02d:%02d:%02d' $((sectors / 4500)) $((sectors / 75 % 60)) $((sectors % 75)))
CUE
bytes=$(stat -c %s "$work/data.bin")
echo "image: $((bytes / 1048576)) MiB in $(( sectors + 300 )) sectors"

runs=${2:-5}
dd_cmd="sh -c 'dd if=$work/data.bin of=$work/copy.bin bs=64k conv=fsync status=none; rm -f $work/copy.bin'"
burn="rm -rf '$work/drive' && '$cli' burn-image '$work/disc.cue' --virtual-recorder 'cd-r:$work/drive' --no-prompt >/dev/null && rm -rf '$work/drive'"
# The burn as a user runs it: the drive's lead-out keeps it busy for a 100 ms poll of the writer.
echo "A = burn-image to a virtual CD-R, B = dd; $runs runs each, alternating"
farm-bench -n "$runs" --timeout 3600 --vs "$dd_cmd" -- sh -c "$burn"
# The same on virtual time (pauses pass at once), so the write itself shows apart from that wait.
echo "A = the same burn on virtual time, B = dd"
KESTRILA_VIRTUAL_TIME=1 farm-bench -n "$runs" --timeout 3600 --vs "$dd_cmd" -- sh -c "$burn"
