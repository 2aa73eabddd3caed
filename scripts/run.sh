#!/usr/bin/env bash
# Sets up what is missing, builds the player and runs it with the given arguments.
# The first build takes a while: its progress is shown; later runs build quietly (errors are
# always shown) and start at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
if [ -x "$root/build/korvane" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target korvane >/dev/null
else
  echo "Building the player (first run)..." >&2
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$root/build" -j"$(nproc)" --target korvane >&2
fi
exec "$root/build/korvane" "$@"
