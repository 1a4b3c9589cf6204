#!/usr/bin/env bash
# Builds kestrila-cli and reads a virtual disc end to end: an ISO made by an independent tool is
# pressed into a virtual DVD-ROM recorder, shown as the drive panel shows it, and read back.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-packages.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrila-cli >/dev/null
cli=build/release/src/cli/kestrila-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
echo "Kestrila demo" > "$work/files/readme.txt"
genisoimage -quiet -V DEMO -J -R -o "$work/demo.iso" "$work/files"
drive=(--virtual-recorder "dvd-rom:$work/drive")
"$cli" recorders "${drive[@]}"
"$cli" media "${drive[@]}" --load-image "$work/demo.iso"
set +e
"$cli" read-disc "${drive[@]}" --out "$work/copy.iso"
status=$?
set -e
echo "kestrila-cli exited with $status"
if [[ $status == 0 ]] && cmp -s "$work/demo.iso" "$work/copy.iso"; then
  echo "The image read from the virtual disc is identical to the pressed one."
fi
