#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as a fuzzing service would, with a local
# clang and libFuzzer: the source copied where the Dockerfile copies it
# (.dockerignore's folders left out), the script where the Dockerfile puts
# it, run from the Dockerfile's WORKDIR; then moves $OUT elsewhere (the service runs fuzzers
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
# The contract the service reads first: project.yaml's language, and the
# Dockerfile's source copy, WORKDIR and build script.
cfl=.clusterfuzzlite
grep -qx 'language: c++' $cfl/project.yaml || { echo "$cfl/project.yaml: no 'language: c++'"; exit 1; }
# The builder image is the flavour project.yaml names (the service refuses
# a mismatch); its apt must hold what the build needs.
os=$(sed -n 's/^base_os_version: *\([a-z0-9-]*\)$/\1/p' $cfl/project.yaml)
grep -qx "FROM gcr.io/oss-fuzz-base/base-builder:${os:-none}" $cfl/Dockerfile ||
  { echo "$cfl/Dockerfile: not the base-builder of project.yaml's base_os_version (${os:-none})"; exit 1; }
for p in cmake clang lld llvm libunicorn-dev nlohmann-json3-dev liblzma-dev pkg-config zip; do
  grep -Eq "^ .*[ ]$p( |\$)" $cfl/Dockerfile || { echo "$cfl/Dockerfile: does not install $p"; exit 1; }
done
workdir=$(sed -n 's|^WORKDIR \$SRC/\([^ ]*\)$|\1|p' $cfl/Dockerfile)
[ -n "$workdir" ] || { echo "$cfl/Dockerfile: no WORKDIR \$SRC/<folder>"; exit 1; }
grep -qx "COPY \. \$SRC/$workdir" $cfl/Dockerfile ||
  { echo "$cfl/Dockerfile: the source is not copied to its WORKDIR \$SRC/$workdir"; exit 1; }
grep -qx "COPY $cfl/build.sh \$SRC/" $cfl/Dockerfile ||
  { echo "$cfl/Dockerfile: build.sh is not copied to \$SRC/"; exit 1; }
export SRC=$work/src
rm -rf "$SRC" && mkdir -p "$SRC/$workdir"
excludes=$(sed -n 's|^\([^#!][^*]*\)/\?$|--exclude=./\1|p' .dockerignore 2>/dev/null || true)
# shellcheck disable=SC2086
tar -c $excludes --exclude=./.git . | tar -x -C "$SRC/$workdir"
cp $cfl/build.sh "$SRC/"
(cd "$SRC/$workdir" && bash "$SRC/build.sh") >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; exit 1; }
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
  # With the leak check on, libFuzzer runs again an input that allocated
  # more than it freed (the engine's first translations): inputs read may
  # exceed the seeds, and every one read must boot.
  tally=$(sed -n 's/^differential: \([0-9]*\) inputs read, \([0-9]*\) booted both builds.*/\1 \2/p' "$log")
  if [ "$name" = fuzz_differential ] &&
     ! { read -r nread nbooted <<<"$tally" && [ "${nread:-0}" -ge "$seeds" ] && [ "$nread" = "$nbooted" ]; }; then
    echo "$name: not every seed booted both builds:"; grep '^differential:' "$log" || tail -5 "$log"
    status=1; continue
  fi
  echo "$name: $seeds seeds, clean"
done
exit $status
