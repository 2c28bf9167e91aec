#!/usr/bin/env bash
# make mutate: a mutation run over the module folders (as the build lists
# them). Each mutant is one small change to one source file (see
# scripts/mutate/mutgen.cpp); the host test binaries are rebuilt and run, and
# a mutant that no test notices is a survivor. Survivors named in
# scripts/mutate/equivalents.tsv are equivalent (they cannot change
# behaviour); any other survivor is a finding. Not part of make test or CI.
#
# Settings (environment):
#   MUTATE_JOBS    parallel workers (2)
#   MUTATE_SEED    seed of the sample (1)
#   MUTATE_SAMPLE  mutants to run, picked by the seed; 0 runs them all (400:
#                  about 20 minutes on 2 cores)
#   MUTATE_FILES   module .cpp files to mutate (all of them)
#   MUTATE_DIR     work folder (build-mutate)
#
# The emulator and image tests (test_diff, test_image, test_cli) are not run:
# they compare against the image built from the unchanged sources.
# Exit status: 0 when every survivor is a listed equivalent, 1 when there are
# findings, 2 when the run could not be made.
set -euo pipefail
# The whole script is one block, read before it runs: editing it meanwhile
# does not change a run under way.
{
cd "$(dirname "$0")/.."
root=$PWD
jobs=${MUTATE_JOBS:-2}
seed=${MUTATE_SEED:-1}
sample=${MUTATE_SAMPLE:-400}
dir=${MUTATE_DIR:-build-mutate}
equivalents=$root/scripts/mutate/equivalents.tsv
# Every test area but those that need the image, the slow ones (a bounded wait
# of 0x0FFFFFFF reads) last: a killed mutant stops at its first failing binary.
tests=()
for area in $(cd tests && ls -d */ | tr -d /); do
  case $area in
    diff | image | cli | chipset | faults | sim) ;;
    *) ls tests/"$area"/*.cpp >/dev/null 2>&1 && tests+=("test_$area") ;;
  esac
done
tests+=(test_chipset test_faults test_sim)

fail() {
  echo "mutate: $*" >&2
  exit 2
}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "MUTATE_JOBS must be a positive number, not '$jobs'"
[[ $seed =~ ^[0-9]+$ ]] || fail "MUTATE_SEED must be a number, not '$seed'"
[[ $sample =~ ^[0-9]+$ ]] || fail "MUTATE_SAMPLE must be a number, not '$sample'"
[ -f "$equivalents" ] || fail "no equivalents list at $equivalents"

start=$(date +%s)
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The tree as it stands, tracked and new files alike, without build folders,
# configured once: the build names the module folders.
git ls-files -co --exclude-standard -z >"$dir/tree.lst"
base="$dir/base"
mkdir -p "$dir/src"
tar -C "$root" --null -T "$dir/tree.lst" -cf - | tar -C "$dir/src" -xf -
cmake -S "$dir/src" -B "$base" >"$dir/base.log" 2>&1 ||
  fail "the unchanged tree does not configure (see $dir/base.log)"
mapfile -t module_dirs <"$base/module-dirs.txt"
if [ -n "${MUTATE_FILES:-}" ]; then
  read -r -a files <<<"$MUTATE_FILES"
else
  mapfile -t files < <(git ls-files "${module_dirs[@]/%//*.cpp}")
fi
for f in "${files[@]}"; do
  in_module=0
  for d in "${module_dirs[@]}"; do
    [[ $f == "$d"/*.cpp ]] && in_module=1
  done
  [ "$in_module" = 1 ] || fail "MUTATE_FILES: $f is not a module .cpp file (${module_dirs[*]/%//})"
  [ -f "$f" ] || fail "MUTATE_FILES: no file $f"
done
c++ -std=c++20 -O2 -Wall -Wextra scripts/mutate/mutgen.cpp -o "$dir/mutgen" ||
  fail "cannot build the generator"

"$dir/mutgen" list "${files[@]}" >"$dir/all.tsv"
"$dir/mutgen" sample "$seed" "$sample" <"$dir/all.tsv" >"$dir/mutants.tsv"
total=$(wc -l <"$dir/all.tsv")
picked=$(wc -l <"$dir/mutants.tsv")
echo "mutate: $picked of $total mutants (seed $seed), $jobs workers"

# One line of the file, trimmed.
line_text() { sed -n "$2p" "$1" | sed 's/^ *//'; }

# The unchanged tree, built once; every binary must pass, and its time sets
# its timeout (five times its time, plus 20 s). Workers compile only the mutated file, swap it into a copy of
# the module library and relink the test binaries from this build.
echo "mutate: building the unchanged tree in $base"
cmake --build "$base" -j "$jobs" --target "${tests[@]}" >>"$dir/base.log" 2>&1 ||
  fail "the unchanged tree does not build (see $dir/base.log)"
declare -A limit
for t in "${tests[@]}"; do
  s=$(date +%s%N)
  "$base/bin/$t" --gtest_brief=1 >>"$dir/base.log" 2>&1 ||
    fail "$t fails on the unchanged tree (see $dir/base.log)"
  e=$(date +%s%N)
  # Generous, so that a loaded machine does not pass for a kill.
  limit[$t]=$(((e - s) * 5 / 1000000000 + 20))
done
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$base/CMakeCache.txt")
flags_make="$base/CMakeFiles/biop_module.dir/flags.make"
read -r -a cxxflags <<<"$(sed -n 's/^CXX_DEFINES = //p; s/^CXX_INCLUDES = //p; s/^CXX_FLAGS = //p' \
  "$flags_make" | tr '\n' ' ')"
echo "mutate: base built in $(($(date +%s) - start))s; running the mutants"

# Worker K: its own copy of the sources, objects, library and binaries; every
# JOBS-th mutant.
worker() {
  local k=$1 w="$dir/w$1"
  local src="$w/src" out="$w/results.tsv"
  mkdir -p "$w/obj" "$w/bin"
  cp -a "$dir/src" "$src"
  local t
  for t in "${tests[@]}"; do
    sed "s#-o \.\./bin/$t #-o $w/bin/$t #; s#\.\./libbiop_module\.a#$w/libbiop_module.a#" \
      "$base/tests/CMakeFiles/$t.dir/link.txt" >"$w/link_$t.sh"
  done
  : >"$out"
  local n=0 row file offset length repl line mutation text status before after obj
  # Read whole: a tab-split read would merge the empty replacement of a removal.
  while IFS= read -r row; do
    n=$((n + 1))
    [ $(((n - 1) % jobs)) -eq "$k" ] || continue
    IFS=$'\x1f' read -r file offset length repl line mutation text <<<"${row//$'\t'/$'\x1f'}"
    cp "$src/$file" "$w/original"
    before=$(line_text "$src/$file" "$line")
    "$dir/mutgen" apply "$w/original" "$offset" "$length" "$repl" >"$src/$file"
    after=$(line_text "$src/$file" "$line")
    obj="$w/obj/$(basename "$file").o"
    status=survived
    # A mutated table size can ask for an object of gigabytes: files are
    # capped at 64 MiB, and such a mutant counts as uncompiled.
    if ! (ulimit -f 131072 && "$cxx" "${cxxflags[@]}" -o "$obj" -c "$src/$file") \
      >"$w/build.log" 2>&1; then
      status=uncompiled
    elif ! cp "$base/libbiop_module.a" "$w/libbiop_module.a" ||
      ! ar r "$w/libbiop_module.a" "$obj" >>"$w/build.log" 2>&1; then
      status=uncompiled
    else
      # Each binary is linked only when it is run: a kill skips the rest.
      for t in "${tests[@]}"; do
        local rc=0
        if ! (cd "$base/tests" && sh "$w/link_$t.sh") >>"$w/build.log" 2>&1; then
          status=uncompiled
          break
        fi
        # In a group whose stderr is closed, so that the shell's own notice of
        # a crash is not printed on the terminal.
        { (timeout "${limit[$t]}" "$w/bin/$t" --gtest_fail_fast --gtest_brief=1 </dev/null \
          >/dev/null 2>&1); } 2>/dev/null || rc=$?
        if [ $rc -eq 124 ]; then
          status=timeout
          break
        elif [ $rc -ne 0 ]; then
          status=killed
          break
        fi
      done
    fi
    cp "$w/original" "$src/$file"
    rm -f "$obj"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$status" "$file" "$mutation" "$text" "$line" \
      "$before" "$after" >>"$out"
    echo "[$k] $(progress) $status $file:$line $mutation"
  done <"$dir/mutants.tsv"
}

# "37/400, 12 min left": mutants done by all workers, and the time the rest
# should take at the pace so far.
mutants_start=$(date +%s)
progress() {
  local done left
  done=$(cat "$dir"/w*/results.tsv 2>/dev/null | wc -l)
  left=$((($(date +%s) - mutants_start) * (picked - done) / (done > 0 ? done : 1)))
  printf '%d/%d, %d min %02d s left' "$done" "$picked" $((left / 60)) $((left % 60))
}

pids=()
for ((k = 0; k < jobs; k++)); do
  worker "$k" &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=2; done
[ $rc -eq 0 ] || fail "a worker could not run (its log is under $dir)"

cat "$dir"/w*/results.tsv | sort -s -t$'\t' -k2,2 >"$dir/results.tsv"
elapsed=$(($(date +%s) - start))
# The report: per file, then each finding as a one-line diff.
awk -F'\t' -f scripts/mutate/report.awk -v equivalents="$equivalents" -v elapsed="$elapsed" \
  -v jobs="$jobs" -v seed="$seed" -v picked="$picked" -v total="$total" "$dir/results.tsv"
exit
}
