#!/bin/bash -eu
# The build a fuzzing service (OSS-Fuzz, ClusterFuzzLite) runs: every fuzzer
# of fuzz/ built with the service's compilers and flags ($CC, $CXX, $CFLAGS,
# $CXXFLAGS) and fuzzing engine ($LIB_FUZZING_ENGINE) into $OUT, each with
# its seed corpus beside it as <fuzzer>_seed_corpus.zip and its libFuzzer
# flags as <fuzzer>.options. fuzz_differential finds the TE images and the
# other platforms' host builds in $OUT/differential-data/, beside itself,
# and the emulator engine in $OUT/lib/libbiop_unicorn.so (self-contained: the
# service's runner has no Unicorn package).
# The build tree goes to $WORK (the service's scratch folder). The service
# runs this script as $SRC/build.sh from the Dockerfile's WORKDIR, the source.
src=$(pwd)
build=$WORK/boardiopei-fuzz
cmake -S "$src" -B "$build" -DBIOP_FUZZ=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DBIOP_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" >/dev/null
fuzzers=$(cd "$src/fuzz" && ls *.cpp | sed 's/\.cpp$//' | grep -v '^Fuzz')
targets=$(for f in $fuzzers; do printf 'fuzz_%s ' "$f"; done)
cmake --build "$build" -j "$(nproc)" --target $targets biop_unicorn
for f in $fuzzers; do
  cp "$build/bin/fuzz_$f" "$OUT/"
  rm -f "$OUT/fuzz_${f}_seed_corpus.zip"
  (cd "$src/fuzz/corpus/$f/" && zip -q -j "$OUT/fuzz_${f}_seed_corpus.zip" ./*)
  if [ -f "$src/fuzz/$f.options" ]; then cp "$src/fuzz/$f.options" "$OUT/fuzz_$f.options"; fi
done
rm -rf "$OUT/differential-data"
cp -r "$build/bin/differential-data" "$OUT/"
mkdir -p "$OUT/lib"
cp "$build/lib/libbiop_unicorn.so" "$OUT/lib/"
