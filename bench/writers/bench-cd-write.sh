#!/usr/bin/env bash
# Burning a BIN/CUE CD image (a Mode 1 data track in raw 2352-byte sectors and a short audio
# track, so the disc-at-once writer takes it) onto a virtual CD-R with kestrila-cli, against dd
# copying the same .bin with 64 KiB blocks and conv=fsync; rounds alternate, the median of each is
# printed. The virtual recorder makes sync, headers, EDC and ECC of every data sector and keeps
# the disc as .bin/.cue and .iso.
#   bench/writers/bench-cd-write.sh [MB] [ROUNDS]    (default 600 MB, 5 rounds)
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

# Each round: dd, the burn as a user runs it (the drive's lead-out keeps it busy for one 500 ms
# poll of the writer), and the burn on virtual time (pauses pass at once), so the write itself
# shows apart from that fixed wait.
rounds=${2:-5}
: > "$work/times"
for round in $(seq "$rounds"); do
  s=$(date +%s.%N)
  dd if="$work/data.bin" of="$work/copy.bin" bs=64k conv=fsync status=none
  e=$(date +%s.%N); rm -f "$work/copy.bin"
  echo "dd $s $e" >> "$work/times"
  for virtual in 0 1; do
    rm -rf "$work/drive"
    s=$(date +%s.%N)
    KESTRILA_VIRTUAL_TIME=$virtual "$cli" burn-image "$work/disc.cue" --virtual-recorder "cd-r:$work/drive" --no-prompt \
      > "$work/log" 2>&1 || { cat "$work/log"; exit 1; }
    e=$(date +%s.%N)
    echo "burn$virtual $s $e" >> "$work/times"
  done
done
python3 - "$bytes" "$work/times" <<'PY'
import statistics, sys
size = int(sys.argv[1])
runs = {}
for line in open(sys.argv[2]):
    name, s, e = line.split()
    runs.setdefault(name, []).append(float(e) - float(s))
mib = size / 1048576
dd = statistics.median(runs["dd"])
print("medians of %d rounds" % len(runs["dd"]))
for name, label in (("dd", "dd bs=64k conv=fsync"), ("burn0", "burn-image -> virtual CD-R"),
                    ("burn1", "the same on virtual time")):
    t = statistics.median(runs[name])
    print("%-28s %7.2f s  %7.1f MiB/s  %5.2f x dd" % (label + ":", t, mib / t, t / dd))
PY
