#!/usr/bin/env bash
# Builds Kestrila (the window and kestrila-cli, in build/release, the folder the test command uses)
# and burns a disc image end to end on a virtual recorder: a mixed-mode CD image (an ISO data track
# made by genisoimage, then an audio track from a WAV file made by sox) is described, burnt
# disc-at-once onto a virtual CD-R, and the written disc is read back. Scratch files live in a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n=== %s\n' "$*"; }

step "Installing the Debian packages the build needs (scripts/packages/*.txt)"
./scripts/install-packages.sh
step "Building kestrila and kestrila-cli in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrila kestrila-cli
cli=$PWD/build/release/src/cli/kestrila-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
step "Making a mixed-mode CD image in $work"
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
cat demo.cue
drive=(--virtual-recorder "cd-r:$work/drive" --no-prompt)

step "kestrila-cli image-info demo.cue"
"$cli" image-info demo.cue
step "kestrila-cli media (a blank virtual CD-R)"
"$cli" "${drive[@]}" media
step "kestrila-cli burn-image demo.cue (ejects the disc; the recorder's changer keeps it on the tray)"
set +e
"$cli" "${drive[@]}" burn-image demo.cue
status=$?
set -e
echo "kestrila-cli burn-image exited with $status"
[[ $status == 0 ]] || exit "$status"
step "kestrila-cli media (the written disc)"
"$cli" "${drive[@]}" media
step "The written disc as the virtual recorder exports it (drive/disc-0001.cue)"
cat drive/disc-0001.cue
step "kestrila-cli read-disc --out copy.iso"
"$cli" "${drive[@]}" read-disc --out copy.iso
if cmp -s <(head -c "$(stat -c %s data.iso)" copy.iso) data.iso; then
  echo "The data track read back from the disc is identical to data.iso."
else
  echo "The data track read back from the disc differs from data.iso." >&2
  exit 1
fi
step "kestrila-cli --new-disc media (the changer puts a new blank disc in)"
"$cli" "${drive[@]}" --new-disc media
