#!/usr/bin/env bash
# Prints the size of each image file and the image's layout (`make image`).
# Usage: scripts/image-sizes.sh BUILD/image
set -euo pipefail
dir=${1:?usage: image-sizes.sh BUILD/image}
for ext in efi te ffs fv; do
  f=$dir/BoardIoPei.$ext
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
  printf '%-22s %6d bytes\n' "BoardIoPei.$ext" "$(stat -c %s "$f")"
done
tool=$dir/../bin/biop-imgtool
[ -x "$tool" ] && "$tool" info "$dir/BoardIoPei.efi"
exit 0
