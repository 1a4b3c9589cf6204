#!/usr/bin/env bash
# Builds kestrila-cli and runs a job end to end through the headless host, printing its log.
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
set +e
"$cli" build-iso --out "$work/demo.iso" --label DEMO "$work/files"
echo "kestrila-cli exited with $?"
