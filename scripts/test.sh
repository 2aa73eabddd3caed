#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the unit tests in the
# normal build and under AddressSanitizer + UndefinedBehaviorSanitizer, the thread
# tests under ThreadSanitizer, and each fuzz target for a short bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" test
jobs=$(nproc)
fuzz_seconds=${KORVANE_FUZZ_SECONDS:-20}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
}
build() { cmake --build "$root/$1" -j"$jobs" >/dev/null; }

echo "== normal build (Release)"
configure build -DCMAKE_BUILD_TYPE=Release
build build
(cd build && ctest -j"$jobs" --output-on-failure --timeout 600)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=address,undefined -DKORVANE_BENCH=OFF
build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" --output-on-failure --timeout 900 -LE realtime)

echo "== ThreadSanitizer (thread tests)"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread -DKORVANE_BENCH=OFF
build build-tsan
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest -j"$jobs" --output-on-failure --timeout 900 -L thread)

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=address,undefined -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
build build-fuzz
shopt -s nullglob
# Seeds made from short files of their own.
"$root/scripts/ogg_fuzz_seeds.sh" "$root/build/fuzz-seeds/ogg_page_fuzz"
for f in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$f")
  # Absolute paths: a target may change its working directory to a scratch folder.
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  [ -d "build/fuzz-seeds/$name" ] && cp -n build/fuzz-seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  # A fixed seed: the same inputs on every machine, so a run is repeatable.
  # Crash inputs and the like land in the build folder, never in the tree.
  artifacts="$root/build-fuzz/artifacts/$name"
  mkdir -p "$artifacts"
  "$f" -seed=1 -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$artifacts/" "$corpus" \
    >"build-fuzz/$name.log" 2>&1 || { echo "fuzz target $name failed:"; tail -n 40 "build-fuzz/$name.log"; exit 1; }
  echo "$name: $(grep -c '' "build-fuzz/$name.log") log lines, corpus $(ls "$corpus" | wc -l) inputs"
done
echo "all tests passed"
