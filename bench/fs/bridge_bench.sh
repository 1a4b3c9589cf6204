#!/usr/bin/env bash
# Bridge image benchmark: a tree of 20,000 small files in 200 folders plus three large files,
# built and streamed by the bridge builder and by genisoimage -udf in the same run.
# Usage: bench/fs/bridge_bench.sh [WORK_FOLDER]   (builds build/release as needed)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
tree=$work/tree
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_bridge -j 2 >/dev/null
bin=$PWD/build/release/bench/bench_bridge
if [[ ! -d $tree ]]; then
  mkdir -p "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
for d in range(200):
    folder = os.path.join(root, "folder_%03d" % d, "inner")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "file_%05d_%d.dat" % (d * 100 + f, f)), "wb") as out:
            out.write(os.urandom(rnd.randint(200, 8000)))
for i in range(3):
    with open(os.path.join(root, "large_%d.bin" % i), "wb") as out:
        for _ in range(256):
            out.write(os.urandom(1 << 20))
PY
fi
du -sh "$tree"
# Warm the page cache for both tools alike.
cat $(find "$tree" -type f) > /dev/null
# Each round writes both images to a file on the same disk, then to /dev/null (producer speed alone).
for round in 1 2 3; do
  for target in file null; do
    if [[ $target == file ]]; then ours=$work/kestrila.iso; theirs=$work/genisoimage.iso; else ours=/dev/null; theirs=/dev/null; fi
    echo "== round $round, output to $target"
    "$bin" "$ours" "$tree"
    s0=$(date +%s.%N)
    genisoimage -quiet -udf -print-size "$tree" > /dev/null 2>&1
    s1=$(date +%s.%N)
    genisoimage -quiet -udf -o "$theirs" "$tree" 2>/dev/null
    s2=$(date +%s.%N)
    python3 -c "
s0,s1,s2=$s0,$s1,$s2
size=2048*$(genisoimage -quiet -udf -print-size "$tree" 2>/dev/null)
meta=s1-s0; total=s2-s1; data=total-meta
print('genisoimage: metadata (-print-size) %.3f s; full image %.1f MB in %.3f s; streaming after metadata %.1f MB/s' % (meta, size/1e6, total, size/1e6/data))"
  done
done
# Peak memory (maximum resident set) of each tool building and streaming the image to /dev/null.
ours_kb=$(/usr/bin/time -f %M "$bin" /dev/null "$tree" 2>&1 >/dev/null | tail -1)
theirs_kb=$(/usr/bin/time -f %M genisoimage -quiet -udf -o /dev/null "$tree" 2>&1 >/dev/null | tail -1)
echo "peak memory: kestrila ${ours_kb} KB, genisoimage -udf ${theirs_kb} KB"
rm -f "$work/kestrila.iso" "$work/genisoimage.iso"
