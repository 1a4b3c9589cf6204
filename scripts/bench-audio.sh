#!/usr/bin/env bash
# Decoding to CD audio against ffmpeg and sox, side by side: a 44.1 kHz stereo MP3 (LAME-tagged,
# 192 kbit/s) and a 48 kHz stereo 16-bit FLAC of MINUTES minutes each, generated here. Inputs and
# outputs live on tmpfs; every timed command first removes its previous output, and the peers sync
# their output as kestrila-cli decode does. farm-bench alternates the two commands and prints
# min/median/max of wall and CPU seconds and the ratio kestrila / peer; quote the medians.
# Then prints the resampler's pass-band and stop-band figures (bench_resampler_response).
# Usage: scripts/bench-audio.sh [MINUTES] [RUNS]   (builds build/release as needed)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
runs=${2:-5}
for tool in ffmpeg sox farm-bench; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kestrila-cli bench_resampler_response -j 2 >/dev/null
cli=$PWD/build/release/src/cli/kestrila-cli
work=$(mktemp -d /dev/shm/kestrila-bench-audio.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Pink noise under a tone: a signal the codecs cannot shrink much, like music.
sox -n -r 44100 -c 2 -b 16 "$work/src44.wav" synth $((minutes * 60)) pinknoise synth sine mix 440 gain -8
ffmpeg -nostdin -v error -i "$work/src44.wav" -c:a libmp3lame -b:a 192k "$work/in.mp3"
rm "$work/src44.wav"
sox -n -r 48000 -c 2 -b 16 "$work/in.flac" synth $((minutes * 60)) pinknoise synth sine mix 440 gain -8
ls -l "$work/in.mp3" "$work/in.flac"

timeout=$((minutes * runs * 30 + 60))
for input in in.mp3 in.flac; do
  ours="rm -f $work/ours.wav; exec $cli decode $work/$input --out $work/ours.wav"
  peers=("ffmpeg|rm -f $work/ffmpeg.wav; ffmpeg -nostdin -v error -i $work/$input -ar 44100 -sample_fmt s16 $work/ffmpeg.wav && sync $work/ffmpeg.wav")
  # sox reads MP3 only with libsox-fmt-mp3.
  if [[ $input == in.flac ]] || sox -h 2>/dev/null | grep -q 'FORMATS:.* mp3 '; then
    peers+=("sox|rm -f $work/sox.wav; sox $work/$input -r 44100 -b 16 $work/sox.wav && sync $work/sox.wav")
  fi
  for peer in "${peers[@]}"; do
    echo "== $input: kestrila-cli decode vs ${peer%%|*}"
    farm-bench -n "$runs" --timeout "$timeout" --vs "sh -c '${peer#*|}'" -- sh -c "$ours"
  done
done

echo "== resampler response"
build/release/bench/bench_resampler_response
