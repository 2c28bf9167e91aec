#!/usr/bin/env bash
# Builds the libFuzzer fuzzers with clang and runs each for a bounded time
# (seconds per fuzzer, default 60) from its seed corpus in fuzz/corpus/<name>.
set -euo pipefail
seconds=${1:-${FUZZ_SECONDS:-60}}
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
# No allocation stacks: the allocator's stack capture costs a quarter of a run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}
CC=clang CXX=clang++ cmake -S . -B $build -DBIOP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=$(cd fuzz 2>/dev/null && ls *.cpp 2>/dev/null | sed 's/\.cpp$//' | grep -v '^Fuzz' || true)
[ -n "$fuzzers" ] || { echo "fuzz: no fuzzers"; exit 0; }
targets=$(for f in $fuzzers; do printf 'fuzz_%s ' "$f"; done)
cmake --build $build -j "$(nproc)" --target $targets
for f in $fuzzers; do
  work=$(mktemp -d)
  cp -r fuzz/corpus/$f/. "$work"/ 2>/dev/null || true
  # A fuzzer's own libFuzzer flags, from fuzz/<name>.options as a fuzzing
  # service reads them.
  options=$(sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' fuzz/$f.options 2>/dev/null || true)
  echo "fuzz: $f for ${seconds}s"
  $build/bin/fuzz_$f -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/" \
    $options "$work" 2>&1 |
    awk '/^stat::(number_of_executed_units|average_exec_per_sec)/ || /property failed/ ||
         /^    / || /^differential:/ || /ERROR|SUMMARY|Test unit written/'
  rm -rf "$work"
done
echo "fuzz: all clean"
