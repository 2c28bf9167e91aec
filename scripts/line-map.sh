#!/usr/bin/env bash
# The instruction list of a linked image with line tables: one line per
# instruction of its functions (not the constant data beside them, not the
# int3 padding between them), tab-separated:
#   address (hex)  size  kind  file  line  instruction  function
# kind is "branch" for a conditional branch (jcc, jcxz/jecxz, loop*), "insn"
# otherwise; file and line are the line table's row for the address (line 0
# where the compiler gives none); function is the image's function holding
# it (demangled), whatever was inlined into it.
# Usage: line-map.sh OBJDUMP IMAGE.efi OUT
set -euo pipefail
objdump=$1 image=$2 out=$3
{
  # COFF symbols of type 0x20 are functions: the mangled name, then the
  # plain one (demangled, without return type, arguments or namespace).
  "$objdump" -t -C "$image" | awk '/\(ty +20\)/ {
    sub(/^.*\(nx [0-9]+\) 0x[0-9a-f]+ /, ""); mangled = $1; plain = $0
    if (plain ~ / \(/) {
      sub(/^[^ ]+ \(/, "", plain); sub(/\)$/, "", plain); sub(/\(.*$/, "", plain)
      sub(/^.*__cdecl /, "", plain); sub(/^`anonymous namespace.::/, "", plain)
    } else {
      sub(/^_/, "", plain)
    }
    print "F " mangled "\t" plain
  }'
  "$objdump" -d -l "$image"
} | awk -F'\t' '
  $0 ~ /^F / { func_[substr($1, 3)] = $2; next }
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    infunc = (name in func_); plain = func_[name]; file = ""; line = 0; next
  }
  /^; .*:[0-9]+$/ {
    loc = substr($0, 3); n = match(loc, /:[0-9]+$/)
    file = substr(loc, 1, n - 1); line = substr(loc, n + 1) + 0; next
  }
  infunc && /^ *[0-9a-f]+: / {
    split($1, head, ":"); addr = head[1]; sub(/^ */, "", addr)
    size = split(head[2], b, " ")
    mnemonic = $2; text = $2 ($3 != "" ? " " $3 : "")
    if (mnemonic == "int3") next
    kind = (mnemonic ~ /^(j[a-z]+|loop[a-z]*)$/ && mnemonic !~ /^jmp/) ? "branch" : "insn"
    printf "0x%s\t%d\t%s\t%s\t%d\t%s\t%s\n", toupper(addr), size, kind, file, line, text, plain
  }
' >"$out.tmp"
[ -s "$out.tmp" ] || { echo "line-map: no instruction found in $image" >&2; exit 1; }
mv "$out.tmp" "$out"
