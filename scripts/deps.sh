#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Quiet when nothing is missing. Usage: scripts/deps.sh [build|test|bench]
# (bench: what the tests need, and the peer players the benchmarks measure against)
set -euo pipefail
what=${1:-build}

build_pkgs=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libasound2-dev libexpat1-dev libcdio-dev)
# stress-ng keeps every core busy beside the sound and terminal tests, where timing faults show.
# The tag tools write the tags the readers are checked against; exiftool reads them back.
test_pkgs=(clang libclang-rt-14-dev procps tmux findutils mpg123 cuetools ffmpeg sox alsa-utils libasound2-plugins pulseaudio stress-ng
  id3v2 eyed3 python3-mutagen vorbis-tools flac opus-tools libimage-exiftool-perl bchunk
  icecast2 openssl)
bench_pkgs=(mpv cmus curl)

pkgs=("${build_pkgs[@]}")
[ "$what" = test ] || [ "$what" = bench ] && pkgs+=("${test_pkgs[@]}")
[ "$what" = bench ] && pkgs+=("${bench_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
