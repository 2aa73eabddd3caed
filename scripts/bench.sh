#!/usr/bin/env bash
# Builds and runs the benchmarks (outside CI). Each prints ratios against a peer measured in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" >/dev/null
for b in "$root"/build/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
