#!/usr/bin/env bash
# Builds kestrila-cli and burns a disc image end to end on a virtual recorder: a mixed-mode CD
# image (an ISO data track made by genisoimage, then an audio track from a WAV file made by sox)
# is described, burnt disc-at-once onto a virtual CD-R, and the written disc is read back.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-packages.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrila-cli >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p files
echo "Kestrila demo" > files/readme.txt
genisoimage -quiet -V DEMO -J -R -o data.iso files
sox -q -n -r 44100 -c 2 -b 16 tone.wav synth 5 sine 440 vol 0.3
cat > demo.cue <<'CUE'
CATALOG 0123456789012
FILE "data.iso" BINARY
  TRACK 01 MODE1/2048
    INDEX 01 00:00:00
FILE "tone.wav" WAVE
  TRACK 02 AUDIO
    ISRC DEKST2600001
    PREGAP 00:02:00
    INDEX 01 00:00:00
CUE
drive=(--virtual-recorder "cd-r:$work/drive" --no-prompt)
"$cli" image-info demo.cue
"$cli" media "${drive[@]}"
set +e
"$cli" burn-image demo.cue "${drive[@]}" --no-eject
status=$?
set -e
echo "kestrila-cli burn-image exited with $status"
[[ $status == 0 ]] || exit "$status"
"$cli" media "${drive[@]}"
echo "--- the written disc as the virtual recorder exports it (drive/disc-0001.cue):"
cat drive/disc-0001.cue
"$cli" read-disc "${drive[@]}" --no-eject --out copy.iso
if cmp -s <(head -c "$(stat -c %s data.iso)" copy.iso) data.iso; then
  echo "The data track read back from the disc is identical to data.iso."
fi
