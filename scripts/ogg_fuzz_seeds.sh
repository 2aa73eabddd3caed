#!/usr/bin/env bash
# Seeds of the Ogg page reader's fuzz target: short files of every stream kind the demuxer
# knows, made by the ffmpeg CLI, for the page reader alone (first byte 0, or 2 with the CRCs
# made right after each change) and for the whole demuxer (first byte 1, or 3).
# Usage: scripts/ogg_fuzz_seeds.sh OUTPUT_DIR
set -euo pipefail
out=${1:?output directory}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tone="aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):d=0.3"
make() { # name, sample rate, channels, encoder arguments...
  local name=$1 rate=$2 ch=$3; shift 3
  ffmpeg -nostdin -v error -y -f lavfi -i "$tone:s=$rate" -ac "$ch" "$@" -metadata title=Seed \
    -f ogg "$tmp/$name" </dev/null
  printf '\000' | cat - "$tmp/$name" >"$out/pages-$name"
  printf '\001' | cat - "$tmp/$name" >"$out/demux-$name"
  printf '\002' | cat - "$tmp/$name" >"$out/pages-crc-$name"
  printf '\003' | cat - "$tmp/$name" >"$out/demux-crc-$name"
}
make vorbis.ogg 22050 1 -c:a libvorbis -q:a 0
make opus.ogg 48000 2 -c:a libopus -b:a 24k
make flac.ogg 8000 1 -c:a flac
make speex.ogg 8000 1 -c:a libspeex
