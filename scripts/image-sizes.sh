#!/usr/bin/env bash
# Prints the size of each image file and the image's layout (`make image`),
# for the default platform (BUILD/image) and every other one (BUILD/image/<name>).
# Usage: scripts/image-sizes.sh BUILD/image
set -euo pipefail
dir=${1:?usage: image-sizes.sh BUILD/image}
tool=$dir/../bin/biop-imgtool
sizes() {
  for ext in efi te ffs fv; do
    f=$1/BoardIoPei.$ext
    [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
    printf '%-22s %6d bytes\n' "$2BoardIoPei.$ext" "$(stat -c %s "$f")"
  done
  [ -x "$tool" ] && "$tool" info "$1/BoardIoPei.efi"
  return 0
}
sizes "$dir" ""
for platform in "$dir"/*/; do
  [ -f "$platform/BoardIoPei.te" ] || continue
  name=$(basename "$platform")
  sizes "$dir/$name" "$name/"
done
exit 0
