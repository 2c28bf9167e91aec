#!/usr/bin/env bash
# make coverage: which instructions and branch directions of each platform's
# image the boards execute. Boots every example board and the differential
# fuzzer's seed corpus (boardsim run --coverage),
# and the emulated tests' differential tables (test_emu), on the image of
# the board's platform; then, per platform, in BUILD/coverage/<platform>/:
#   image.info    the merged lcov tracefile (lcov -a), and html/ (genhtml)
#   host.info     the host build's, under the same boards and tables (gcov,
#                 from a --coverage build in COVERAGE_BUILD, build-coverage)
#   summary.txt   per module file: lines and branches covered, image and host
#   gaps.txt      every instruction never executed and branch direction never
#                 taken, with its source line, and whether the accepted gaps
#                 (scripts/coverage/accepted-gaps.tsv) list it and why
# Exit status: 0 when every gap of every platform is listed and every listed
# gap matches one, 1 when some are not listed or some listed ones match none
# (they are printed), 2 when the run could not be made.
# Usage: scripts/coverage.sh BUILD
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
root=$PWD
hostbuild=${COVERAGE_BUILD:-build-coverage}
jobs=${JOBS:-8}
accepted=$root/scripts/coverage/accepted-gaps.tsv
# Absolute, for the emulated tests, which run elsewhere; BUILD may be either.
out=$(realpath -m "$build/coverage")
fail() {
  echo "coverage: $*" >&2
  exit 2
}
for tool in lcov genhtml gcov; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$build/bin/boardsim" ] && [ -x "$build/bin/test_emu" ] || fail "build $build first (make all)"
rm -rf "$out"
mkdir -p "$out/runs"
lcovrc=(--rc lcov_branch_coverage=1)

mapfile -t platforms < <(cd platforms && for d in */; do echo "${d%/}"; done)
image_dir() { if [ "$1" = default ]; then echo "$build/image"; else echo "$build/image/$1"; fi; }
# The platform a board file names ("platform"), the default one otherwise.
board_platform() {
  local p
  p=$(sed -n 's/^ *"platform" *: *"\([^"]*\)".*/\1/p' "$1" | head -n 1)
  echo "${p:-default}"
}
mapfile -t boards < <(ls boards/*.json fuzz/corpus/differential/*)

# The image under the emulator.
for b in "${boards[@]}"; do
  p=$(board_platform "$b")
  name=$p-$(echo "${b%.json}" | tr / -)
  "$build/bin/boardsim" run "$b" --coverage "$out/runs/$name.info" \
    --coverage-counts "$out/runs/$name.counts" >/dev/null ||
    fail "boardsim run $b failed"
done
BIOP_COVERAGE_DIR=$out/runs "$build/bin/test_emu" --gtest_filter='Scenarios/Differential.*' \
  --gtest_brief=1 >"$out/test_emu.log" 2>&1 || fail "test_emu failed (see $out/test_emu.log)"

# The host build with gcov, under the same boards and tables.
echo "coverage: building the host build with --coverage in $hostbuild"
flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=--coverage" "-DCMAKE_EXE_LINKER_FLAGS=--coverage"
  "-DCMAKE_SHARED_LINKER_FLAGS=--coverage" "-DCMAKE_MODULE_LINKER_FLAGS=--coverage")
{ cmake -S . -B "$hostbuild" "${flags[@]}" &&
  cmake --build "$hostbuild" -j "$jobs" --target boardsim test_emu; } >"$out/host-build.log" 2>&1 ||
  fail "the --coverage host build failed (see $out/host-build.log)"
find "$hostbuild" -name '*.gcda' -delete
for b in "${boards[@]}"; do
  "$hostbuild/bin/boardsim" run "$b" --host >/dev/null || fail "boardsim run $b --host failed"
done
"$hostbuild/bin/test_emu" --gtest_filter='Scenarios/Differential.*' --gtest_brief=1 \
  >>"$out/test_emu.log" 2>&1 || fail "the --coverage test_emu failed (see $out/test_emu.log)"

module_dirs=$(sed 's|$|/|' "$build/module-dirs.txt" | tr '\n' ' ')
status=0
for p in "${platforms[@]}"; do
  d=$out/$p
  mkdir -p "$d"
  lines=$(image_dir "$p")/BoardIoPei.lines
  args=()
  for f in "$out"/runs/"$p"-*.info "$out/runs/test_emu-$p.info"; do
    [ -f "$f" ] && args+=(-a "$f")
  done
  [ ${#args[@]} -gt 0 ] || fail "no boot of platform $p"
  lcov -q "${lcovrc[@]}" "${args[@]}" -o "$d/image.info" >/dev/null
  genhtml -q "${lcovrc[@]}" --branch-coverage -o "$d/html" "$d/image.info" >/dev/null 2>&1 ||
    fail "genhtml failed on $d/image.info"
  # The host build of the platform: the module library linked in, or the
  # loadable module of another platform.
  objdir=$hostbuild/CMakeFiles/biop_module.dir
  [ "$p" = default ] || objdir=$hostbuild/CMakeFiles/biop_module_$p.dir
  lcov -q "${lcovrc[@]}" --capture -d "$objdir" -o "$d/host.info" >/dev/null 2>&1 ||
    fail "lcov could not read the host build's counts in $objdir"

  # Per module file, lines and branches covered, image beside host: from the
  # line and branch records, each counted once whatever the records' tests.
  awk -v root="$root/" -v dirs="$module_dirs" '
    function keep(f,   n, i, parts) {
      sub(root, "", f); n = split(dirs " include/ platforms/ arch/", parts, " ")
      for (i = 1; i <= n; i++) if (index(f, parts[i]) == 1) return f
      return ""
    }
    FNR == 1 { side = (FILENAME ~ /image[.]info$/) ? "image" : "host" }
    /^SF:/ { f = keep(substr($0, 4)); if (f != "") files[f] = 1; next }
    f == "" { next }
    /^DA:/ { split(substr($0, 4), c, ","); k = side SUBSEP f SUBSEP c[1]
             if (!(k in line)) { line[k] = 0; lf[side, f]++ }
             if (c[2] > 0 && !line[k]) { line[k] = 1; lh[side, f]++ } }
    /^BRDA:/ { split(substr($0, 6), c, ","); k = side SUBSEP f SUBSEP c[1] SUBSEP c[2] SUBSEP c[3]
               if (!(k in br)) { br[k] = 0; bf[side, f]++ }
               if (c[4] != "-" && c[4] > 0 && !br[k]) { br[k] = 1; bh[side, f]++ } }
    function cell(side, f) {
      if (!((side, f) in lf)) return sprintf("%-26s", "-")
      return sprintf("%-26s", (lh[side, f] + 0) "/" lf[side, f] " lines, " (bh[side, f] + 0) "/" (bf[side, f] + 0) " br")
    }
    END {
      printf "%-34s %-26s %-26s\n", "file", "image", "host (gcov)"
      for (f in files) printf "%-34s %s %s\n", f, cell("image", f), cell("host", f) | "sort"
    }' "$d/image.info" "$d/host.info" >"$d/summary.txt"

  # The gaps: merged counts per instruction, against the instruction list.
  awk -F'\t' '{ e[$1] += $2; t[$1] += $3; n[$1] += $4 } END { for (a in e) print a "\t" e[a] "\t" t[a] "\t" n[a] }' \
    "$out"/runs/"$p"-*.counts $( [ -f "$out/runs/test_emu-$p.counts" ] && echo "$out/runs/test_emu-$p.counts") \
    >"$d/counts.tsv"
  awk -F'\t' -v root="$root/" -v platform="$p" -v accepted="$accepted" '
    function text(file, line,   s, i) {
      if (!((file, 1) in src)) {
        i = 0; while ((getline s < file) > 0) src[file, ++i] = s
        close(file); src[file, 1] = src[file, 1] ""
      }
      s = src[file, line]; sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s
    }
    function match_(field, want) { return want == "*" || field == want }
    # Accepted gaps: platform, function, gap, line text, reason; "*" takes any.
    BEGIN {
      while ((getline row < accepted) > 0) {
        if (row ~ /^#/ || row == "") continue
        nf = split(row, c, "\t")
        if (nf != 5) { print "coverage: " accepted ": not five fields: " row > "/dev/stderr"; exit 2 }
        ++na; ap[na] = c[1]; af[na] = c[2]; ag[na] = c[3]; at[na] = c[4]; why[na] = c[5]
      }
    }
    FILENAME ~ /counts.tsv$/ { e[$1] = $2; t[$1] = $3; n[$1] = $4; next }
    {
      gap = ""
      if (!($1 in e) || e[$1] == 0) gap = "never executed"
      else if ($3 == "branch" && t[$1] == 0) gap = "never jumps"
      else if ($3 == "branch" && n[$1] == 0) gap = "never goes on"
      if (gap == "") next
      file = $4; rel = file; sub(root, "", rel); src_text = text(file, $5)
      total++
      mark = "NOT LISTED"
      for (i = 1; i <= na; i++) {
        if (match_(platform, ap[i]) && match_($7, af[i]) && match_(gap, ag[i]) && match_(src_text, at[i])) {
          mark = "accepted: " why[i]; used[i] = 1; break
        }
      }
      if (mark == "NOT LISTED") unlisted++; else listed++
      printf "%s %s %s:%d: %s: %s  [%s]  %s\n", $1, $7, rel, $5, gap, $6, src_text, mark
    }
    END {
      for (i = 1; i <= na; i++) if (used[i]) print i >usedfile
      printf "%d gaps on %s: %d accepted, %d not listed\n", total, platform, listed, unlisted
      exit unlisted > 0
    }' usedfile="$d/used.txt" "$d/counts.tsv" "$lines" >"$d/gaps.txt" || status=1
  echo "coverage: $p: $(tail -n 1 "$d/gaps.txt"); $d/summary.txt, $d/html/index.html"
  lcov -q "${lcovrc[@]}" --summary "$d/image.info" 2>&1 | sed -n 's/^ *\(lines\|branches\)/  image \1/p'
  grep 'NOT LISTED' "$d/gaps.txt" | sed 's/^/  /' || true
done
# An accepted gap that no platform's gaps match is stale: the code it stood
# for has changed or been reached, and its reason may no longer hold.
stale=$(awk -v used="$(cat "$out"/*/used.txt 2>/dev/null | tr '\n' ' ')" '
  BEGIN { k = split(used, a, " "); for (i = 1; i <= k; i++) u[a[i]] = 1 }
  /^#/ || $0 == "" { next } { if (!(++n in u)) print "  " $0 }' "$accepted")
if [ -n "$stale" ]; then
  echo "coverage: accepted gaps that match no gap (stale):"
  echo "$stale"
  status=1
fi
exit $status
