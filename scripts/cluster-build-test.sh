#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as a fuzzing service would, with a local
# clang and libFuzzer, then moves $OUT elsewhere (the service runs fuzzers
# from its own folder) and runs each fuzzer once over every file of its seed
# corpus. The differential fuzzer must boot every seed in both builds.
# Usage: scripts/cluster-build-test.sh WORK   (WORK keeps the build between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mkdir -p "${1:?usage: $0 WORK}" && cd "$1" && pwd)
out=$work/out
rm -rf "$out" "$work/moved" && mkdir -p "$out"
export CC=clang CXX=clang++ OUT=$out WORK=$work
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS"
export LIB_FUZZING_ENGINE=-fsanitize=fuzzer
.clusterfuzzlite/build.sh >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; exit 1; }
mv "$out" "$work/moved"
out=$work/moved
export ASAN_OPTIONS=malloc_context_size=0
status=0
for fuzzer in "$out"/fuzz_*; do
  case $fuzzer in *.zip | *.options) continue ;; esac
  name=$(basename "$fuzzer")
  corpus=$work/corpus-$name
  rm -rf "$corpus" && mkdir -p "$corpus"
  [ -f "$out/${name}_seed_corpus.zip" ] || { echo "$name: no seed corpus"; status=1; continue; }
  unzip -q "$out/${name}_seed_corpus.zip" -d "$corpus"
  seeds=$(ls "$corpus" | wc -l)
  options=$(sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' "$out/$name.options" 2>/dev/null || true)
  log=$work/$name.log
  if ! (cd / && "$fuzzer" $options "$corpus"/* >"$log" 2>&1); then
    echo "$name: failed on its seed corpus"; tail -20 "$log"; status=1; continue
  fi
  if [ "$name" = fuzz_differential ] &&
     ! grep -q "^differential: $seeds inputs read, $seeds booted both builds" "$log"; then
    echo "$name: not every seed booted both builds:"; grep '^differential:' "$log" || tail -5 "$log"
    status=1; continue
  fi
  echo "$name: $seeds seeds, clean"
done
exit $status
