#!/usr/bin/env bash
# Decoding + resampling a 48 kHz stereo FLAC of several minutes to CD audio, single-threaded:
# kestrila-cli decode against sox at its default rate quality, in the same run.
# Usage: scripts/bench-audio.sh [MINUTES] [RUNS]   (needs build/release built)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
runs=${2:-3}
cli=build/release/src/cli/kestrila-cli
[[ -x $cli ]] || { echo "build/release is not built" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Pink noise under a few tones: a signal FLAC cannot shrink much, like music.
sox -n -r 48000 -c 2 -b 16 "$work/in.flac" synth $((minutes * 60)) pinknoise synth sine mix 440 gain -8

best() {  # best wall time in seconds of RUNS runs of the command
  local best_t=
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    best_t=$(echo "$t0 $t1 ${best_t:-1e9}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  done
  echo "$best_t"
}
ours=$(best taskset -c 0 "$cli" decode "$work/in.flac" --out "$work/ours.wav")
theirs=$(best taskset -c 0 sox "$work/in.flac" -r 44100 -b 16 "$work/sox.wav")
echo "input: ${minutes} min 48 kHz stereo 16-bit FLAC, best of $runs runs, one core"
printf 'kestrila-cli decode:                  %.3f s\n' "$ours"
printf 'sox in.flac -r 44100 -b 16 out.wav:   %.3f s\n' "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "sox time / kestrila time:             %.2f\n", b / a }'
