#!/usr/bin/env bash
# make mutate: a mutation run over the module folders (as the build lists
# them) and the shared headers of include/, judged on every platform. Each mutant is one small change
# to one source file or header (see scripts/mutate/mutgen.cpp). The module
# files that the change reaches are recompiled into a copy of the module
# library, with the mutated tree's headers; the tests, the board model and the
# PEI core keep the unchanged ones, so a mutated constant of a header is a
# fault of the module that the tests must see. The host test binaries are
# relinked and run, and a mutant that none of them notices is run once more
# under the sanitizer build (ASan and UBSan, as make test builds it): a
# sanitizer failure kills it too. Then each other platform of platforms/: the
# module files the change reaches are recompiled with that platform's
# constants into its own test binary (test_platform_<name>), which is
# relinked and run; a failure there kills the mutant as well. A mutant that
# still survives is a finding, unless scripts/mutate/equivalents.tsv names it
# as equivalent (no platform's build can tell it apart); an entry that no
# mutant of the tree matches is reported as stale. Not part of make test or CI.
#
# Settings (environment):
#   MUTATE_JOBS    parallel workers (2)
#   MUTATE_SEED    seed of the sample (1)
#   MUTATE_SAMPLE  mutants to run, picked by the seed; 0 runs them all (400)
#   MUTATE_FILES   module .cpp and .h files and include/ headers to mutate
#                  (all of them)
#   MUTATE_DIR     work folder (build-mutate)
#   MUTATE_ORDER   file: the files in turn (the default); spread: every file
#                  at the same pace, so that a run cut short has judged a
#                  like share of each
#   MUTATE_RESUME  1: go on with the run in MUTATE_DIR, on its copy of the
#                  tree and its base builds; the mutants it has judged keep
#                  their results and are not run again
#
# The emulator and image tests (test_emu, test_image, test_cli, and the fault
# campaign's sample in test_faults) are not run:
# they compare against the image built from the unchanged sources; nor are
# the QEMU tools' tests (test_qemu), which do not reach the module.
# Exit status: 0 when every survivor is a listed equivalent and no entry is
# stale, 1 when there are findings, 2 when the run could not be made.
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
order=${MUTATE_ORDER:-file}
resume=${MUTATE_RESUME:-0}
equivalents=$root/scripts/mutate/equivalents.tsv
# Every test area but those that need the image, the slow ones (a bounded wait
# of 0x0FFFFFFF reads; the page's, which drives a browser for a minute and
# more) last: a killed mutant stops at its first failing binary.
tests=()
for area in $(cd tests && ls -d */ | tr -d /); do
  case $area in
    emu | qemu | image | cli | chipset | faults | sim | browser) ;;
    *) ls tests/"$area"/*.cpp >/dev/null 2>&1 && tests+=("test_$area") ;;
  esac
done
tests+=(test_chipset test_faults test_sim)
[ -d tests/browser ] && tests+=(test_browser)
# The tests of a binary that boot the image are left out, as test_emu is:
# the fault campaign's sample compares the host build with the image.
declare -A only=([test_faults]='-FaultCampaign.*')
# Every other platform's test binary, built from the module sources with that
# platform's constants.
others=()
for p in $(cd platforms && ls -d */ | tr -d /); do
  [ "$p" = default ] || others+=("$p")
done

fail() {
  echo "mutate: $*" >&2
  exit 2
}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "MUTATE_JOBS must be a positive number, not '$jobs'"
[[ $seed =~ ^[0-9]+$ ]] || fail "MUTATE_SEED must be a number, not '$seed'"
[[ $sample =~ ^[0-9]+$ ]] || fail "MUTATE_SAMPLE must be a number, not '$sample'"
[ -f "$equivalents" ] || fail "no equivalents list at $equivalents"
[[ $order == file || $order == spread ]] || fail "MUTATE_ORDER must be file or spread, not '$order'"
[[ $resume == 0 || $resume == 1 ]] || fail "MUTATE_RESUME must be 0 or 1, not '$resume'"

start=$(date +%s)
base=base
if [ "$resume" = 1 ]; then
  [ -d "$dir/src" ] && [ -d "$dir/$base" ] && [ -d "$dir/base-asan" ] ||
    fail "MUTATE_RESUME: no earlier run in $dir to go on with"
  dir=$(cd "$dir" && pwd)
  # The results so far are kept; the workers start afresh from the copy.
  cat "$dir"/w*/results.tsv "$dir"/done.tsv 2>/dev/null | sort -u >"$dir/done.new" || true
  mv "$dir/done.new" "$dir/done.tsv"
  rm -rf "$dir"/w*
else
  rm -rf "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # The tree as it stands, tracked and new files alike, without build
  # folders, configured once: the build names the module folders.
  git ls-files -co --exclude-standard -z >"$dir/tree.lst"
  mkdir -p "$dir/src"
  tar -C "$root" --null -T "$dir/tree.lst" -cf - | tar -C "$dir/src" -xf -
fi
base="$dir/$base"
cmake -S "$dir/src" -B "$base" >"$dir/base.log" 2>&1 ||
  fail "the unchanged tree does not configure (see $dir/base.log)"
mapfile -t module_dirs <"$base/module-dirs.txt"
if [ -n "${MUTATE_FILES:-}" ]; then
  read -r -a files <<<"$MUTATE_FILES"
else
  mapfile -t files < <(git ls-files "${module_dirs[@]/%//*.cpp}" "${module_dirs[@]/%//*.h}" \
    'include/*.h')
fi
for f in "${files[@]}"; do
  in_module=0
  for d in "${module_dirs[@]}"; do
    [[ $f == "$d"/*.cpp || $f == "$d"/*.h ]] && in_module=1
  done
  [[ $f == include/*.h ]] && in_module=1
  [ "$in_module" = 1 ] ||
    fail "MUTATE_FILES: $f is neither a module file (${module_dirs[*]/%//}) nor an include/ header"
  [ -f "$f" ] || fail "MUTATE_FILES: no file $f"
done
c++ -std=c++20 -O2 -Wall -Wextra scripts/mutate/mutgen.cpp -o "$dir/mutgen" ||
  fail "cannot build the generator"

# From the run's copy of the tree, which a resumed run judges still.
(cd "$dir/src" && "$dir/mutgen" list "${files[@]}") >"$dir/all.tsv"
"$dir/mutgen" sample "$seed" "$sample" <"$dir/all.tsv" >"$dir/mutants.tsv"
total=$(wc -l <"$dir/all.tsv")
picked=$(wc -l <"$dir/mutants.tsv")
judged=0
if [ "$resume" = 1 ]; then
  # A mutant is known by its key: file, scope, mutation.
  awk -F'\t' 'FILENAME == ARGV[1] { done[$2 "\t" $8 "\t" $3] = 1; next }
    !(($1 "\t" $8 "\t" $6) in done)' "$dir/done.tsv" "$dir/mutants.tsv" >"$dir/left.tsv"
  judged=$((picked - $(wc -l <"$dir/left.tsv")))
  mv "$dir/left.tsv" "$dir/mutants.tsv"
fi
if [ "$order" = spread ]; then
  # Each mutant at its place within its file, as a share of the file.
  awk -F'\t' 'FNR == 1 { ++pass } pass == 1 { count[$1]++; next } { printf "%.9f\t%s\n", ++at[$1] / count[$1], $0 }' \
    "$dir/mutants.tsv" "$dir/mutants.tsv" | sort -s -t$'\t' -k1,1g | cut -f2- >"$dir/spread.tsv"
  mv "$dir/spread.tsv" "$dir/mutants.tsv"
fi
torun=$(wc -l <"$dir/mutants.tsv")
echo "mutate: $picked of $total mutants (seed $seed), $judged judged before, $torun to run, $jobs workers"

# One line of the file, trimmed.
line_text() { sed -n "$2p" "$1" | sed 's/^ *//'; }

# The unchanged tree, built once for the host and once with the sanitizers;
# every binary must pass, and its time sets its timeout (five times its time,
# plus 20 s). Workers compile only the module files a mutant reaches, swap
# them into a copy of each module library and relink the test binaries from
# these builds.
asan="$dir/base-asan"
echo "mutate: building the unchanged tree in $base and $asan"
platform_tests=("${others[@]/#/test_platform_}")
cmake --build "$base" -j "$jobs" --target "${tests[@]}" "${platform_tests[@]}" >>"$dir/base.log" 2>&1 ||
  fail "the unchanged tree does not build (see $dir/base.log)"
{ cmake -S "$dir/src" -B "$asan" -DBIOP_SANITIZE=ON &&
  cmake --build "$asan" -j "$jobs" --target "${tests[@]}"; } >>"$dir/base.log" 2>&1 ||
  fail "the unchanged tree does not build with the sanitizers (see $dir/base.log)"
declare -A limit
for build in "$base" "$asan"; do
  for t in "${tests[@]}"; do
    s=$(date +%s%N)
    BIOP_SOURCE_DIR="$dir/src" "$build/bin/$t" --gtest_filter="${only[$t]:-*}" --gtest_brief=1 \
      >>"$dir/base.log" 2>&1 ||
      fail "$t fails on the unchanged tree in $build (see $dir/base.log)"
    e=$(date +%s%N)
    # Generous, so that a loaded machine does not pass for a kill.
    limit[$build/$t]=$(((e - s) * 5 / 1000000000 + 20))
  done
done
for t in "${platform_tests[@]}"; do
  s=$(date +%s%N)
  BIOP_SOURCE_DIR="$dir/src" "$base/bin/$t" --gtest_brief=1 >>"$dir/base.log" 2>&1 ||
    fail "$t fails on the unchanged tree (see $dir/base.log)"
  e=$(date +%s%N)
  limit[$base/$t]=$(((e - s) * 5 / 1000000000 + 20))
done
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$base/CMakeCache.txt")
# The compile flags of the module in a build, one word a line.
module_flags() {
  sed -n 's/^CXX_DEFINES = //p; s/^CXX_INCLUDES = //p; s/^CXX_FLAGS = //p' \
    "$1/CMakeFiles/biop_module.dir/flags.make" | tr ' ' '\n' | sed '/^$/d'
}
module_flags "$base" >"$dir/flags-host"
module_flags "$asan" >"$dir/flags-asan"
for p in "${others[@]}"; do
  sed -n 's/^CXX_DEFINES = //p; s/^CXX_INCLUDES = //p; s/^CXX_FLAGS = //p' \
    "$base/tests/CMakeFiles/test_platform_$p.dir/flags.make" | tr ' ' '\n' | sed '/^$/d' \
    >"$dir/flags-$p"
done
# The module sources each mutated file reaches: itself, or for a header every
# module source whose dependency file names it (by an absolute path, or one
# relative to the build folder when ccache rewrites them under its
# CCACHE_BASEDIR).
mapfile -t module_sources < <(git ls-files "${module_dirs[@]/%//*.cpp}")
for f in "${files[@]}"; do
  key=${f//\//_}
  if [[ $f == *.cpp ]]; then
    echo "$f" >"$dir/reach_$key"
  else
    for m in "${module_sources[@]}"; do
      grep -q "src/$f\b" "$base/CMakeFiles/biop_module.dir/$m.o.d" 2>/dev/null && echo "$m"
    done >"$dir/reach_$key"
  fi
  # The same for each other platform's test binary, which compiles the
  # module sources itself.
  for p in "${others[@]}"; do
    if [[ $f == *.cpp ]]; then
      echo "$f"
    else
      for m in "${module_sources[@]}"; do
        grep -q "src/$f\b" "$base/tests/CMakeFiles/test_platform_$p.dir/__/$m.o.d" 2>/dev/null &&
          echo "$m"
      done
    fi >"$dir/reach_${p}_$key"
  done
done
echo "mutate: base built in $(($(date +%s) - start))s; running the mutants"

# Worker K: its own copy of the sources, objects, libraries and binaries;
# every JOBS-th mutant.
worker() {
  local k=$1 w="$dir/w$1"
  local src="$w/src" out="$w/results.tsv"
  mkdir -p "$w/obj-host" "$w/obj-asan" "$w/bin-host" "$w/bin-asan"
  for p in "${others[@]}"; do mkdir -p "$w/obj-$p" "$w/bin-$p"; done
  cp -a "$dir/src" "$src"
  local t kind build
  for kind in host asan; do
    build=$base
    [ $kind = asan ] && build=$asan
    # The worker's own tree on the include path, so that a mutated header is seen.
    sed "s#$dir/src#$src#g" "$dir/flags-$kind" >"$w/flags-$kind"
    for t in "${tests[@]}"; do
      sed "s#-o \.\./bin/$t #-o $w/bin-$kind/$t #; s#\.\./libbiop_module\.a#$w/lib-$kind.a#" \
        "$build/tests/CMakeFiles/$t.dir/link.txt" >"$w/link-$kind-$t.sh"
    done
  done
  for p in "${others[@]}"; do
    sed "s#$dir/src#$src#g" "$dir/flags-$p" >"$w/flags-$p"
    sed "s#-o \.\./bin/test_platform_$p #-o $w/bin-$p/test_platform_$p #" \
      "$base/tests/CMakeFiles/test_platform_$p.dir/link.txt" >"$w/link-$p.txt"
  done
  : >"$out"
  local n=0 row file offset length repl line mutation text scope status before after p
  # Read whole: a tab-split read would merge the empty replacement of a removal.
  while IFS= read -r row; do
    n=$((n + 1))
    [ $(((n - 1) % jobs)) -eq "$k" ] || continue
    IFS=$'\x1f' read -r file offset length repl line mutation text scope <<<"${row//$'\t'/$'\x1f'}"
    cp "$src/$file" "$w/original"
    before=$(line_text "$src/$file" "$line")
    "$dir/mutgen" apply "$w/original" "$offset" "$length" "$repl" >"$src/$file"
    after=$(line_text "$src/$file" "$line")
    status=$(run_mutant "$w" "$file" host)
    if [ "$status" = survived ]; then
      status=$(run_mutant "$w" "$file" asan)
      [ "$status" = killed ] || [ "$status" = timeout ] && status=sanitizer
      [ "$status" = uncompiled ] && status=survived  # built for the host: not the mutant's fault
    fi
    for p in "${others[@]}"; do
      [ "$status" = survived ] || break
      status=$(run_platform "$w" "$file" "$p")
      # Built for the default platform: a refusal of another is no kill.
      [ "$status" = uncompiled ] && status=survived
      [ "$status" = survived ] || status="$status:$p"
    done
    cp "$w/original" "$src/$file"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$status" "$file" "$mutation" "$text" "$line" \
      "$before" "$after" "$scope" >>"$out"
    echo "[$k] $(progress) $status $file:$line $mutation"
  done <"$dir/mutants.tsv"
}

# One build of the mutant in worker folder W: the module files FILE reaches,
# recompiled with KIND's flags (host or asan) into a copy of that build's
# module library, then each test binary relinked and run. Prints killed,
# timeout, survived or uncompiled.
run_mutant() {
  local w=$1 file=$2 kind=$3 build=$base m obj t
  [ "$kind" = asan ] && build=$asan
  local -a flags
  mapfile -t flags <"$w/flags-$kind"
  cp "$build/libbiop_module.a" "$w/lib-$kind.a" || { echo uncompiled; return; }
  rm -f "$w/obj-$kind"/*.o
  while IFS= read -r m; do
    obj="$w/obj-$kind/$(basename "$m").o"
    # A mutated table size can ask for an object of gigabytes: files are
    # capped at 64 MiB, and such a mutant counts as uncompiled.
    if ! (ulimit -f 131072 && "$cxx" "${flags[@]}" -o "$obj" -c "$w/src/$m") >"$w/build.log" 2>&1; then
      echo uncompiled
      return
    fi
    # The linker keeps one copy of each inline function and variable of a
    # header, and the tests' unchanged copy would stand in for the mutated
    # one: the recompiled module object keeps its own, made local.
    nm --defined-only "$obj" | awk '$2 ~ /^[VWu]$/ { print $3 }' >"$w/inline-$kind"
    if { [ -s "$w/inline-$kind" ] && ! objcopy --localize-symbols="$w/inline-$kind" "$obj"; } ||
      ! ar r "$w/lib-$kind.a" "$obj" >>"$w/build.log" 2>&1; then
      echo uncompiled
      return
    fi
  done <"$dir/reach_${file//\//_}"
  # Each binary is linked only when it is run: a kill skips the rest. The
  # tests of the mutated file's own folder go first.
  local -a order=()
  for t in "${tests[@]}"; do [ "$t" = "test_${file%%/*}" ] && order+=("$t"); done
  for t in "${tests[@]}"; do [ "$t" = "test_${file%%/*}" ] || order+=("$t"); done
  for t in "${order[@]}"; do
    local rc=0
    if ! (cd "$build/tests" && sh "$w/link-$kind-$t.sh") >>"$w/build.log" 2>&1; then
      echo uncompiled
      return
    fi
    # In a group whose stderr is closed, so that the shell's own notice of
    # a crash is not printed on the terminal.
    { (BIOP_SOURCE_DIR="$w/src" timeout "${limit[$build/$t]}" "$w/bin-$kind/$t" \
      --gtest_filter="${only[$t]:-*}" --gtest_fail_fast --gtest_brief=1 </dev/null >/dev/null 2>&1); } \
      2>/dev/null || rc=$?
    if [ $rc -eq 124 ]; then
      echo timeout
      return
    elif [ $rc -ne 0 ]; then
      echo killed
      return
    fi
  done
  echo survived
}

# The mutant on platform P in worker folder W: the module files FILE reaches,
# compiled with P's flags in place of the unchanged objects of P's test
# binary, which is relinked and run. Prints killed, timeout, survived or
# uncompiled.
run_platform() {
  local w=$1 file=$2 p=$3 m obj t=test_platform_$3 link rc=0
  local -a flags
  mapfile -t flags <"$w/flags-$p"
  link=$(cat "$w/link-$p.txt")
  rm -f "$w/obj-$p"/*.o
  while IFS= read -r m; do
    obj="$w/obj-$p/$(basename "$m").o"
    if ! (ulimit -f 131072 && "$cxx" "${flags[@]}" -o "$obj" -c "$w/src/$m") >"$w/build.log" 2>&1; then
      echo uncompiled
      return
    fi
    nm --defined-only "$obj" | awk '$2 ~ /^[VWu]$/ { print $3 }' >"$w/inline-$p"
    if [ -s "$w/inline-$p" ] && ! objcopy --localize-symbols="$w/inline-$p" "$obj"; then
      echo uncompiled
      return
    fi
    link=${link/CMakeFiles\/$t.dir\/__\/$m.o /$obj }
  done <"$dir/reach_${p}_${file//\//_}"
  if ! (cd "$base/tests" && sh -c "$link") >>"$w/build.log" 2>&1; then
    echo uncompiled
    return
  fi
  { (BIOP_SOURCE_DIR="$w/src" timeout "${limit[$base/$t]}" "$w/bin-$p/$t" \
    --gtest_fail_fast --gtest_brief=1 </dev/null >/dev/null 2>&1); } 2>/dev/null || rc=$?
  if [ $rc -eq 124 ]; then
    echo timeout
  elif [ $rc -ne 0 ]; then
    echo killed
  else
    echo survived
  fi
}

# "37/400, 12 min left": mutants done by all workers, and the time the rest
# should take at the pace so far.
mutants_start=$(date +%s)
progress() {
  local done left
  done=$(cat "$dir"/w*/results.tsv 2>/dev/null | wc -l)
  left=$((($(date +%s) - mutants_start) * (torun - done) / (done > 0 ? done : 1)))
  printf '%d/%d, %d min %02d s left' "$done" "$torun" $((left / 60)) $((left % 60))
}

pids=()
for ((k = 0; k < jobs; k++)); do
  worker "$k" &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=2; done
[ $rc -eq 0 ] || fail "a worker could not run (its log is under $dir)"

# With the results of the run it went on with, if any.
earlier=()
[ -f "$dir/done.tsv" ] && earlier=("$dir/done.tsv")
cat "$dir"/w*/results.tsv "${earlier[@]}" | sort -s -t$'\t' -k2,2 >"$dir/results.tsv"
elapsed=$(($(date +%s) - start))
# The report: per file, then each finding as a one-line diff.
awk -F'\t' -f scripts/mutate/report.awk -v equivalents="$equivalents" -v all="$dir/all.tsv" \
  -v platforms="default ${others[*]}" -v elapsed="$elapsed" \
  -v jobs="$jobs" -v seed="$seed" -v picked="$picked" -v total="$total" \
  -v tests="${tests[*]}" "$dir/results.tsv"
exit
}
