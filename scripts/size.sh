#!/usr/bin/env bash
# make size: the default image's TE size against its budget, and the bytes of
# every function and constant kept in the image, from the link map
# (BUILD/image/BoardIoPei.map). With BASE (a git revision, or the folder of
# another source tree) the same figures of that tree's image are built in
# BUILD/size-base and printed beside them, with the difference.
#
# Usage: scripts/size.sh BUILD [BASE]
# A symbol's bytes run from its address to the next symbol's (the map names
# only what was kept out of line; code the inliner copied is counted in its
# caller). Exit status: 0, or 1 when the TE image is over its budget or an
# image cannot be built.
set -euo pipefail
export LC_ALL=C
build=${1:?usage: size.sh BUILD [BASE]}
base=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "size: $*" >&2
  exit 1
}

# The budget is the build's (arch/ia32/CMakeLists.txt), as make test checks it.
budget=$(sed -n 's/^BIOP_TE_BUDGET:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$budget" ] || fail "no TE budget in $build/CMakeCache.txt (is the image built there?)"

undname=$(command -v llvm-undname || command -v llvm-undname-14 || true)
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14 || true)
[ -n "$undname" ] && [ -n "$objdump" ] || fail "llvm-undname or llvm-objdump is missing (Debian package llvm)"

# One row per symbol of an image folder's map: bytes, then the symbol's
# readable name. The last symbol ends where section 1 (.text, with the
# constant data merged in) ends in the PE image.
symbols() {
  local map=$1/BoardIoPei.map text
  [ -f "$map" ] || fail "no link map at $map"
  text=$("$objdump" -h "$1/BoardIoPei.efi" | awk '$2 == ".text" { print $3 }')
  [ -n "$text" ] || fail "no .text section in $1/BoardIoPei.efi"
  awk -v text="$text" '
    function hex(s,   v, i) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
      return v
    }
    BEGIN { end = hex(text) }
    /^ 0001:[0-9a-f]+ +[^ ]+ +[0-9a-f]+ / && length($3) == 16 {
      addr[++n] = hex(substr($1, 6)); name[n] = $2
    }
    END {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (addr[j] < addr[i]) { t = addr[i]; addr[i] = addr[j]; addr[j] = t; t = name[i]; name[i] = name[j]; name[j] = t }
      for (i = 1; i <= n; i++) printf "%d\t%s\n", (i < n ? addr[i + 1] : end) - addr[i], name[i]
    }' "$map" |
    while IFS=$'\t' read -r bytes mangled; do
      printf '%s\t%s\n' "$bytes" "$(readable "$mangled")"
    done
}

# A short name: no return type, parameters or anonymous namespace; C names
# lose the leading underscore of their decoration.
readable() {
  local text
  case $1 in
    \?*) text=$("$undname" <<<"$1" | sed -n 2p) ;;
    _*) echo "${1#_}"; return ;;
    *) echo "$1"; return ;;
  esac
  text=${text//\`anonymous namespace\'::/}
  if [[ $text == *"__cdecl "* ]]; then
    text=${text#*__cdecl }
    text=${text%%(*}
  else
    text="${text##* } (data)"
  fi
  echo "$text"
}

te_size() { stat -c %s "$1/image/BoardIoPei.te"; }

[ -f "$build/image/BoardIoPei.te" ] || fail "no image in $build/image (run make image)"
now=$(te_size "$build")
symbols "$build/image" | sort -t$'\t' -k2,2 >"$build/size-now.tsv"

if [ -z "$base" ]; then
  printf 'TE image: %d bytes of %d (%d left)\n\n' "$now" "$budget" "$((budget - now))"
  printf '%6s  %s\n' bytes symbol
  sort -t$'\t' -k1,1nr "$build/size-now.tsv" | awk -F'\t' '{ printf "%6d  %s\n", $1, $2 }'
else
  # The base tree's sources: a folder as it stands, or a revision's files.
  work=$(cd "$build" && pwd)/size-base
  rm -rf "$work/src"
  mkdir -p "$work/src"
  if [ -d "$base" ]; then
    [ -f "$base/CMakeLists.txt" ] || fail "BASE=$base: not a source tree (no CMakeLists.txt)"
    (cd "$base" && git ls-files -co --exclude-standard -z 2>/dev/null || find . -type f -print0) |
      (cd "$base" && tar --null -T - -cf -) | tar -C "$work/src" -xf -
  else
    git -C "$root" rev-parse --verify --quiet "$base^{commit}" >/dev/null ||
      fail "BASE=$base: neither a folder nor a revision"
    git -C "$root" archive "$base" | tar -C "$work/src" -xf -
  fi
  echo "size: building the image of $base in $work" >&2
  { cmake -S "$work/src" -B "$work/build" && cmake --build "$work/build" -j "${JOBS:-4}" --target image; } \
    >"$work/build.log" 2>&1 || fail "the image of $base does not build (see $work/build.log)"
  was=$(te_size "$work/build")
  symbols "$work/build/image" | sort -t$'\t' -k2,2 >"$work/size-base.tsv"
  printf 'TE image: %d bytes of %d (%d left); %s: %d bytes; difference %+d\n\n' \
    "$now" "$budget" "$((budget - now))" "$base" "$was" "$((now - was))"
  printf '%6s %6s %6s  %s\n' base now diff symbol
  join -t$'\t' -1 2 -2 2 -a 1 -a 2 -e 0 -o 0,1.1,2.1 "$work/size-base.tsv" "$build/size-now.tsv" |
    awk -F'\t' '{ printf "%d\t%d\t%d\t%s\n", $2, $3, $3 - $2, $1 }' |
    sort -t$'\t' -k3,3nr -k4,4 |
    awk -F'\t' '{ printf "%6d %6d %+6d  %s\n", $1, $2, $3, $4 }'
fi
[ "$now" -le "$budget" ] || fail "the TE image is $now bytes, over its budget of $budget"
