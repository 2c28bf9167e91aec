#!/usr/bin/env bash
# Boots our TE PEIM inside a stock IA-32 UEFI firmware (Debian ovmf-ia32) under
# QEMU and watches its port writes from outside, one isa-debugcon per port:
#   - the Super I/O script on 0x6E/0x6F (entry path: services pointer through
#     the IDT, HOB calls, decode windows, script);
#   - the board controller ports written by the notify callback from the
#     "Setup" and "PchSetup" variables put into the VARS copy.
# Checks that the firmware still reaches its shell. Exit status non-zero on any
# mismatch.
#
#   scripts/qemu-boot.sh [BUILD_DIR]      (QEMU_TIMEOUT=seconds, default 90;
#                                          QEMU_FFS=another FFS file to boot)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TIMEOUT=${QEMU_TIMEOUT:-90}
CODE_IN=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
VARS_IN=/usr/share/OVMF/OVMF32_VARS_4M.fd
FFS=${QEMU_FFS:-$BUILD/image/BoardIoPei.ffs}   # QEMU_FFS: boot another file instead
OUT=$BUILD/qemu
for f in "$CODE_IN" "$VARS_IN"; do
  [ -f "$f" ] || { echo "qemu-boot: $f missing (Debian package ovmf-ia32)" >&2; exit 1; }
done
command -v qemu-system-i386 >/dev/null || { echo "qemu-boot: qemu-system-i386 missing" >&2; exit 1; }

rm -rf "$OUT" && mkdir -p "$OUT"
if ! { [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD"; } >"$OUT/build.log" 2>&1 ||
   ! cmake --build "$BUILD" --target image ovmf-patch -j "$(nproc)" >>"$OUT/build.log" 2>&1; then
  cat "$OUT/build.log" >&2
  echo "qemu-boot: building the image and ovmf-patch failed" >&2
  exit 1
fi
[ -f "$FFS" ] || { echo "qemu-boot: $FFS was not built" >&2; exit 1; }
PATCH=$BUILD/bin/ovmf-patch

# --- the firmware: our file in the PEI volume
"$PATCH" code "$CODE_IN" "$FFS" "$OUT/code.fd"
if command -v UEFIExtract >/dev/null; then
  (cd "$OUT" && UEFIExtract code.fd report >uefiextract.log 2>&1) || { echo "qemu-boot: UEFIExtract failed" >&2; exit 1; }
  if grep -qi invalid "$OUT/code.fd.report.txt" "$OUT/uefiextract.log"; then
    echo "qemu-boot: UEFIExtract reports something invalid in the patched image:" >&2
    grep -i invalid "$OUT/code.fd.report.txt" "$OUT/uefiextract.log" >&2
    exit 1
  fi
fi

# --- the option variables. Chosen bytes (PORT_BLOCK_OPTIONS: Enable, Mode,
# Data3, Data1, Data2, Data4, Mode3Data1).
SETUP_GUID=EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
PCH_GUID=4570B7F1-ADE8-4943-8DC3-406472842384
A=(1 2 0x33 0x11 0x22 0x44 0x55)   # block A at "Setup" 0xCF1: on, mode 2
B=(1 3 0x63 0x61 0x62 0x64 0x77)   # block B at "Setup" 0xCF8: on, mode 3
SETUP_C6F=0
PCH_06=1
setup_bytes=""
for i in 0 1 2 3 4 5 6; do
  setup_bytes+=$(printf '0x%X=%d,0x%X=%d,' $((0xCF1 + i)) $((A[i])) $((0xCF8 + i)) $((B[i])))
done
setup_bytes+="0xC6F=$SETUP_C6F"
"$PATCH" vars "$VARS_IN" "$OUT/vars.fd" \
  --var "Setup:$SETUP_GUID:0xD53:$setup_bytes" \
  --var "PchSetup:$PCH_GUID:0x17E8:0x06=$PCH_06"

# --- expected bytes. The Super I/O script (port, AND mask, OR value): a zero
# mask writes the value; otherwise read, AND, OR, write. debugcon reads 0xE9.
READ=0xE9
declare -A expect
hexbyte() { printf '%02X' $(($1 & 0xFF)); }
add() { expect[$1]+="${expect[$1]:+ }$(hexbyte "$2")"; }
script=(0x6E 0 0x23  0x6F 0xFE 0x01  0x6E 0 0x07  0x6F 0 0x06  0x6E 0 0x30  0x6F 0 0x00
        0x6E 0 0x07  0x6F 0 0x01  0x6E 0 0x61  0x6F 0 0xF8  0x6E 0 0x60  0x6F 0 0x03
        0x6E 0 0x30  0x6F 0 0x01)
for ((i = 0; i < ${#script[@]}; i += 3)); do
  port=$((script[i])); mask=$((script[i + 1])); val=$((script[i + 2]))
  [ "$mask" -ne 0 ] && val=$(((READ & mask) | val))
  add "$port" "$val"
done
# The callback: one port block (control port P, options O[0..6]).
block() {
  local p=$1; shift; local o=("$@")
  if [ "$((o[0]))" -eq 0 ]; then add "$p" $((READ & 0xFE)); return; fi
  add "$p" $((READ | 1)); add "$p" $((READ & 0xF9)); add "$p" $((READ | ((o[1] << 1) & 0xFF)))
  if [ "$((o[1]))" -eq 3 ]; then add $((p + 1)) "${o[6]}"; return; fi
  add $((p + 1)) "${o[3]}"; add $((p + 2)) "${o[4]}"; add $((p + 3)) "${o[2]}"; add $((p + 4)) "${o[5]}"
}
block $((0xE316)) "${A[@]}"
block $((0xE326)) "${B[@]}"
# Register 0xE34A (as built, see README): bit 0 set when "Setup" 0xC6F is 0,
# bit 1 when "PchSetup" 0x06 is 0, bits 6:2 kept, bit 7 cleared.
if [ $SETUP_C6F -le 1 ] && [ $PCH_06 -le 1 ]; then
  add $((0xE34A)) $(((READ & 0x7C) | (SETUP_C6F == 0 ? 1 : 0) | (PCH_06 == 0 ? 2 : 0)))
fi

ports=(0x6E 0x6F)
for p in 0xE316 0xE317 0xE318 0xE319 0xE31A 0xE326 0xE327 0xE328 0xE329 0xE32A 0xE34A; do ports+=("$p"); done
devs=()
for p in "${ports[@]}"; do
  devs+=(-chardev "file,id=p$p,path=$OUT/port-$p.bin" -device "isa-debugcon,iobase=$p,chardev=p$p")
done

# --- boot, bounded
start=$(date +%s)
qemu-system-i386 -machine q35,smm=on,accel=tcg -global driver=cfi.pflash01,property=secure,value=on \
  -drive "if=pflash,format=raw,unit=0,readonly=on,file=$OUT/code.fd" \
  -drive "if=pflash,format=raw,unit=1,file=$OUT/vars.fd" \
  -display none -nodefaults -m 512 -serial "file:$OUT/serial.txt" "${devs[@]}" >"$OUT/qemu.log" 2>&1 &
qpid=$!
trap 'kill $qpid 2>/dev/null || true' EXIT
shell=0
while kill -0 $qpid 2>/dev/null; do
  if grep -aq 'Shell>' "$OUT/serial.txt" 2>/dev/null; then shell=1; break; fi
  if [ $(($(date +%s) - start)) -ge "$TIMEOUT" ]; then break; fi
  sleep 0.5
done
sleep 0.5
kill $qpid 2>/dev/null || true
wait $qpid 2>/dev/null || true
trap - EXIT
elapsed=$(($(date +%s) - start))

# --- compare
fail=0
echo "qemu-boot: booted for ${elapsed}s; captured (expected):"
for p in "${ports[@]}"; do
  got=$(od -An -v -tx1 "$OUT/port-$p.bin" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' | tr a-f A-F)
  want=${expect[$((p))]:-}
  mark=ok
  [ "$got" = "$want" ] || { mark=MISMATCH; fail=1; }
  printf '  port %-6s %-24s (%s) %s\n' "$p" "${got:-<none>}" "${want:-<none>}" "$mark"
done
if [ $shell -eq 1 ]; then
  echo "qemu-boot: firmware reached its shell"
else
  echo "qemu-boot: firmware did NOT reach its shell within ${TIMEOUT}s (see $OUT/serial.txt, $OUT/qemu.log)"
  fail=1
fi
[ $fail -eq 0 ] && echo "qemu-boot: passed" || echo "qemu-boot: FAILED"
exit $fail
