#!/usr/bin/env bash
# The equivalents list's keys: a mutant keeps its key when lines are
# reworded (its own line around the mutated token, and others), and the
# report names an entry that no mutant matches as stale, not as a survivor.
# Run by ctest (mutate_keys).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O1 "$here/mutgen.cpp" -o "$work/mutgen"
mkdir -p "$work/a/m" "$work/b/m"
cat >"$work/a/m/F.cpp" <<'SRC'
constexpr UINT32 kLimit = 4;
UINT32 Twice(UINT32 Value) {
  if (Value < kLimit) {
    return Value + Value;
  }
  return 0;
}
SRC
# The same code reworded: a line added above, the names and the spacing
# around each mutated token changed, a comment added.
cat >"$work/b/m/F.cpp" <<'SRC'
// Twice a small value.
constexpr UINT32 kLimit = 4;  // the largest plus one
UINT32 Twice(UINT32 Input) {
  if (Input < kLimit) {  // small enough
    return Input + Input;
  }
  return 0;
}
SRC
keys() { (cd "$1" && "$work/mutgen" list m/F.cpp) | awk -F'\t' '{ print $1 "\t" $8 "\t" $6 }' | sort; }
keys "$work/a" >"$work/a.keys"
keys "$work/b" >"$work/b.keys"
[ -s "$work/a.keys" ] || { echo "mutate_keys: no mutant of the fixture" >&2; exit 1; }
if ! diff "$work/a.keys" "$work/b.keys"; then
  echo "mutate_keys: rewording changed the mutants' keys (above)" >&2
  exit 1
fi
grep -q $'^m/F.cpp\tTwice\t\'<\' -> \'<=\'$' "$work/a.keys" ||
  { echo "mutate_keys: no key names the function Twice" >&2; exit 1; }
grep -q $'^m/F.cpp\tkLimit\t4 -> 5$' "$work/a.keys" ||
  { echo "mutate_keys: no key names the constant kLimit" >&2; exit 1; }

# The report: one listed survivor, one stale entry.
(cd "$work/b" && "$work/mutgen" list m/F.cpp) >"$work/all.tsv"
printf 'm/F.cpp\tTwice\t'"'"'<'"'"' -> '"'"'<='"'"'\tequal values\nm/F.cpp\tGone\t0 -> 1\tno longer there\n' \
  >"$work/equivalents.tsv"
printf 'survived\tm/F.cpp\t'"'"'<'"'"' -> '"'"'<='"'"'\tif (Input < kLimit) {\t4\tx\ty\tTwice\n' \
  >"$work/results.tsv"
rc=0
awk -F'\t' -f "$here/report.awk" -v equivalents="$work/equivalents.tsv" -v all="$work/all.tsv" \
  -v platforms=default -v elapsed=0 -v jobs=1 -v seed=1 -v picked=1 -v total=1 -v tests=t \
  "$work/results.tsv" >"$work/report.txt" || rc=$?
grep -q 'Gone: 0 -> 1: stale' "$work/report.txt" ||
  { cat "$work/report.txt"; echo "mutate_keys: the stale entry is not reported" >&2; exit 1; }
grep -q 'no survivor outside the equivalents list' "$work/report.txt" ||
  { cat "$work/report.txt"; echo "mutate_keys: the listed mutant counts as a survivor" >&2; exit 1; }
[ $rc -eq 1 ] || { echo "mutate_keys: a stale entry must fail the report (exit $rc)" >&2; exit 1; }
echo "mutate_keys: ok"
