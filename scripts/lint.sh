#!/usr/bin/env bash
# clang-format over the tree; clang-tidy over every source the build compiles,
# the fuzzers, the IA-32 backend and the scripts' C++, each layer in its own
# dialect (the host's .clang-tidy at the top, the module's in include/ and
# linked from each module folder), one clang-tidy per file, in parallel. Any
# finding fails.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ -n "$files" ]; then
  clang-format --dry-run --Werror $files
fi
# The compile database file by file: the build's own compiles each host
# library as one unit (BIOP_UNITY_BUILD), so a configure-only tree beside it.
db=$build/lint-db
cmake -S . -B "$db" -DBIOP_UNITY_BUILD=OFF >/dev/null
build=$db
# The sources of the compile database that are in the tree, and the fuzzers
# (built elsewhere; clang-tidy takes a neighbour's command for them).
mapfile -t sources < <(
  { grep -o '"file": "[^"]*"' "$build/compile_commands.json" | cut -d'"' -f4
    git ls-files --full-name 'fuzz/*.cpp' | sed "s|^|$PWD/|"; } |
    sort -u | while read -r f; do [ -f "$f" ] && git ls-files --error-unmatch "$f" >/dev/null 2>&1 && echo "$f"; done)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>/dev/null || failed=1
# Sources outside the compile database, each with the flags it is built with:
# the IA-32 backend (custom commands; the module dialect through its folder's
# link) and the mutation generator (host code, built by make mutate).
read -r -a ia32Flags < <(sed -n 's/^BIOP_IA32_CHECK_FLAGS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' ')
[ ${#ia32Flags[@]} -gt 0 ] || { echo "lint: the IA-32 flags are missing from $build/CMakeCache.txt" >&2; exit 1; }
others=0
for f in $(git ls-files 'arch/ia32/*.cpp'); do
  clang-tidy --quiet "$f" -- "${ia32Flags[@]}" >>"$log" 2>/dev/null || failed=1
  others=$((others + 1))
done
for f in $(git ls-files 'scripts/*.cpp'); do
  clang-tidy --quiet "$f" -- -std=c++20 >>"$log" 2>/dev/null || failed=1
  others=$((others + 1))
done
# Every finding of the three passes, once.
if [ -n "$failed" ]; then
  grep -E 'error:|warning:' "$log" | sort -u
  echo "lint: clang-tidy findings above" >&2
  exit 1
fi
echo "lint: ok ($((${#sources[@]} + others)) files)"
