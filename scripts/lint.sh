#!/usr/bin/env bash
# clang-format check over the tree, clang-tidy bug checks on the module folders.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ -n "$files" ]; then
  clang-format --dry-run --Werror $files
fi
# The module folders, as the build lists them.
mapfile -t dirs <"$build/module-dirs.txt"
module=$(git ls-files "${dirs[@]/%//*.cpp}")
if [ -n "$module" ]; then
  clang-tidy -p "$build" --quiet $module
fi
echo "lint: ok"
