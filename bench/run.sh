#!/bin/sh
# Builds the benchmarks (Release, build-bench) and runs them; arguments go to kt_bench,
# e.g. bench/run.sh --runs 3 --digest-mib 64 --only digest,lzma
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BENCH=ON -DLAUNCHER_TESTS=OFF >/dev/null
cmake --build "$build" --target kt_bench -j2
exec "$build/bench/kt_bench" "$@"
