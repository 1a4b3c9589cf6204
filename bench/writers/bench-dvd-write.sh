#!/usr/bin/env bash
# Builds and runs the DVD writer benchmark: a data image (default 4 GiB) burnt to a virtual DVD-R
# by the own DVD writer, against dd copying the same file with 64 KiB blocks, in the same run.
#   bench/writers/bench-dvd-write.sh [GIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_dvd_write -j 2 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrila-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
build/release/bench/bench_dvd_write "$work" "${1:-4}"
