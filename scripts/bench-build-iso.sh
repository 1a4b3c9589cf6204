#!/usr/bin/env bash
# build-iso of a 20,000-file tree with ISO 9660 (Rock Ridge) + Joliet + UDF against genisoimage -R -J -udf on the
# same tree, alternated in one run by farm-bench: wall time and peak memory, medians.
# Usage: scripts/bench-build-iso.sh [FILES] [RUNS]   (needs build/release built)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-20000}
runs=${2:-5}
cli=$PWD/build/release/src/cli/kestrila-cli
[[ -x $cli ]] || { echo "build/release is not built" >&2; exit 1; }
command -v genisoimage >/dev/null || { echo "genisoimage is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 200 folders of small files (0 to 16 KiB, like documents and source trees), names of mixed length.
python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20000)
for i in range(count):
    folder = os.path.join(root, "folder %03d" % (i % 200), "sub %d" % (i % 7))
    os.makedirs(folder, exist_ok=True)
    name = "file %05d %s.dat" % (i, "x" * rng.randrange(0, 40))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(rng.randbytes(rng.randrange(0, 16384)))
PY
echo "tree: $files files in 1,400 folders, $(du -sh "$work/tree" | cut -f1)"
farm-bench -n "$runs" --timeout 900 \
  --vs "sh -c 'exec genisoimage -quiet -R -J -udf -o $work/peer.iso $work/tree >>$work/peer.log 2>&1'" \
  -- sh -c "exec $cli build-iso --no-prompt --out $work/ours.iso $work/tree >>$work/ours.log 2>&1"
ls -l "$work/ours.iso" "$work/peer.iso" | awk '{print $5, $9}'
