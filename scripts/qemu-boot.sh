#!/usr/bin/env bash
# Boots our TE PEIM inside a stock IA-32 UEFI firmware (Debian ovmf-ia32) under
# QEMU's q35 machine and watches its port writes from outside, one
# isa-debugcon per port:
#   - the Super I/O script on 0x6E/0x6F (entry path: services pointer through
#     the IDT, HOB calls, decode windows, script);
#   - the board controller ports written by the notify callback from the
#     "Setup" and "PchSetup" variables put into the VARS copy.
# Two boots, each checked for those port writes and for reaching the
# firmware's shell:
#   - the default image, whose configuration window (0xC0000000) q35 does not
#     map, so its chipset accesses go nowhere;
#   - the q35 image (window at 0xB0000000), which programs q35's own LPC
#     bridge. At the shell the QEMU monitor reads what the module programmed
#     and stored, and qemu-check compares it with what boardsim predicts for
#     boards/qemu-q35.json on the host build and on the emulated image (which
#     must agree), and QEMU's trace of port writes shows where the callback ran.
# Exit status non-zero on any mismatch.
#
#   scripts/qemu-boot.sh [BUILD_DIR]      (QEMU_TIMEOUT=seconds per boot,
#                                          default 90; QEMU_FFS=another FFS
#                                          file to boot as the default image)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TIMEOUT=${QEMU_TIMEOUT:-90}
CODE_IN=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
VARS_IN=/usr/share/OVMF/OVMF32_VARS_4M.fd
FFS=${QEMU_FFS:-$BUILD/image/BoardIoPei.ffs}   # QEMU_FFS: boot another file instead
Q35_FFS=$BUILD/image/q35/BoardIoPei.ffs
Q35_TE=$BUILD/image/q35/BoardIoPei.te
Q35_BOARD=boards/qemu-q35.json
OUT=$BUILD/qemu
for f in "$CODE_IN" "$VARS_IN"; do
  [ -f "$f" ] || { echo "qemu-boot: $f missing (Debian package ovmf-ia32)" >&2; exit 1; }
done
command -v qemu-system-i386 >/dev/null || { echo "qemu-boot: qemu-system-i386 missing" >&2; exit 1; }

rm -rf "$OUT" && mkdir -p "$OUT"
if ! { [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD"; } >"$OUT/build.log" 2>&1 ||
   ! cmake --build "$BUILD" --target image ovmf-patch qemu-check boardsim board-layout -j "$(nproc)" >>"$OUT/build.log" 2>&1; then
  cat "$OUT/build.log" >&2
  echo "qemu-boot: building the image and ovmf-patch failed" >&2
  exit 1
fi
for f in "$FFS" "$Q35_FFS" "$Q35_TE"; do
  [ -f "$f" ] || { echo "qemu-boot: $f was not built" >&2; exit 1; }
done
PATCH=$BUILD/bin/ovmf-patch
CHECK=$BUILD/bin/qemu-check
BOARDSIM=$BUILD/bin/boardsim
# The board's ports, register fields and option offsets, as the model describes them.
layout=$("$BUILD/bin/board-layout") || { echo "qemu-boot: board-layout failed" >&2; exit 1; }
eval "$layout"

# --- the firmware: our file in the PEI volume (FFS, into DIR/code.fd)
patch_code() {
  local ffs=$1 dir=$2
  "$PATCH" code "$CODE_IN" "$ffs" "$dir/code.fd"
  if command -v UEFIExtract >/dev/null; then
    (cd "$dir" && UEFIExtract code.fd report >uefiextract.log 2>&1) || { echo "qemu-boot: UEFIExtract failed" >&2; exit 1; }
    if grep -qi invalid "$dir/code.fd.report.txt" "$dir/uefiextract.log"; then
      echo "qemu-boot: UEFIExtract reports something invalid in the patched image:" >&2
      grep -i invalid "$dir/code.fd.report.txt" "$dir/uefiextract.log" >&2
      exit 1
    fi
  fi
}

# --- the option variables. Chosen bytes (PORT_BLOCK_OPTIONS: Enable, Mode,
# Data3, Data1, Data2, Data4, Mode3Data1).
SETUP_GUID=EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
PCH_GUID=4570B7F1-ADE8-4943-8DC3-406472842384
A=(1 2 0x33 0x11 0x22 0x44 0x55)   # block A: on, mode 2
B=(1 3 0x63 0x61 0x62 0x64 0x77)   # block B: on, mode 3
SETUP_OPTION=0
PCH_SETUP_OPTION=1
setup_bytes=""
for ((i = 0; i < SETUP_BLOCK_BYTES; i++)); do
  setup_bytes+=$(printf '0x%X=%d,0x%X=%d,' $((SETUP_BLOCK_OPTIONS[0] + i)) $((A[i])) \
    $((SETUP_BLOCK_OPTIONS[1] + i)) $((B[i])))
done
setup_bytes+=$(printf '0x%X=%d' $((SETUP_OPTION_BIT)) $SETUP_OPTION)
"$PATCH" vars "$VARS_IN" "$OUT/vars.fd" \
  --var "Setup:$SETUP_GUID:0xD53:$setup_bytes" \
  --var "PchSetup:$PCH_GUID:0x17E8:$(printf '0x%02X' $((PCH_SETUP_OPTION_BIT)))=$PCH_SETUP_OPTION"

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
  if [ "$((o[0]))" -eq 0 ]; then add "$p" $((READ & ~CONTROL_ON)); return; fi
  add "$p" $((READ | CONTROL_ON)); add "$p" $((READ & ~CONTROL_MODE))
  add "$p" $((READ | ((o[1] << CONTROL_MODE_SHIFT) & 0xFF)))
  if [ "$((o[1]))" -eq 3 ]; then add $((p + 1)) "${o[6]}"; return; fi
  add $((p + 1)) "${o[3]}"; add $((p + 2)) "${o[4]}"; add $((p + 3)) "${o[2]}"; add $((p + 4)) "${o[5]}"
}
block $((BLOCK_CONTROL[0])) "${A[@]}"
block $((BLOCK_CONTROL[1])) "${B[@]}"
# The option bits register (as built, see README): one bit set when the
# "Setup" option byte is 0, another when the "PchSetup" one is 0, the kept
# bits as read, the rest cleared.
if [ $SETUP_OPTION -le 1 ] && [ $PCH_SETUP_OPTION -le 1 ]; then
  add $((OPTION_BITS)) $(((READ & OPTION_KEPT) | (SETUP_OPTION == 0 ? OPTION_FROM_SETUP : 0) |
    (PCH_SETUP_OPTION == 0 ? OPTION_FROM_PCH_SETUP : 0)))
fi

ports=("$SIO_INDEX" "$SIO_DATA")
for control in "${BLOCK_CONTROL[@]}"; do
  for ((i = 0; i <= BLOCK_DATA_PORTS; i++)); do ports+=("$(printf '0x%X' $((control + i)))"); done
done
ports+=("$OPTION_BITS")

# --- one boot, bounded: NAME, FFS file, and the file of monitor commands to
# send at the shell (or "" for none). Files in OUT/NAME: port captures,
# serial.txt, qemu.log, monitor.txt (its answers) and trace.txt (QEMU's
# memory-region writes, port I/O included). Sets $fail on a mismatch.
fail=0
boot() {
  local name=$1 ffs=$2 commands=$3 dir=$OUT/$1
  mkdir -p "$dir"
  patch_code "$ffs" "$dir"
  cp "$OUT/vars.fd" "$dir/vars.fd"
  local devs=() p
  for p in "${ports[@]}"; do
    devs+=(-chardev "file,id=p$p,path=$dir/port-$p.bin" -device "isa-debugcon,iobase=$p,chardev=p$p")
  done
  mkfifo "$dir/monitor.fifo"
  local start qpid shell=0
  start=$(date +%s)
  qemu-system-i386 -machine q35,smm=on,accel=tcg -global driver=cfi.pflash01,property=secure,value=on \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$dir/code.fd" \
    -drive "if=pflash,format=raw,unit=1,file=$dir/vars.fd" \
    -display none -nodefaults -m 512 -serial "file:$dir/serial.txt" "${devs[@]}" \
    -monitor stdio -trace memory_region_ops_write -D "$dir/trace.txt" \
    <"$dir/monitor.fifo" >"$dir/monitor.txt" 2>"$dir/qemu.log" &
  qpid=$!
  trap "kill $qpid 2>/dev/null || true" EXIT
  exec 3>"$dir/monitor.fifo"
  while kill -0 $qpid 2>/dev/null; do
    if grep -aq 'Shell>' "$dir/serial.txt" 2>/dev/null; then shell=1; break; fi
    if [ $(($(date +%s) - start)) -ge "$TIMEOUT" ]; then break; fi
    sleep 0.5
  done
  # At the shell: read what the module left, then quit. A subshell, so that a
  # QEMU already gone (a broken pipe) ends it and not the script.
  ( [ $shell -eq 1 ] && [ -n "$commands" ] && cat "$commands"; echo quit ) >&3 2>/dev/null || true
  exec 3>&-
  local waited=0
  while kill -0 $qpid 2>/dev/null && [ $waited -lt 20 ]; do sleep 0.5; waited=$((waited + 1)); done
  kill $qpid 2>/dev/null || true
  wait $qpid 2>/dev/null || true
  trap - EXIT

  echo "qemu-boot: $name image ($ffs) booted for $(($(date +%s) - start))s; captured (expected):"
  local got want mark
  for p in "${ports[@]}"; do
    got=$(od -An -v -tx1 "$dir/port-$p.bin" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//' | tr a-f A-F)
    want=${expect[$((p))]:-}
    mark=ok
    [ "$got" = "$want" ] || { mark=MISMATCH; fail=1; }
    printf '  port %-6s %-24s (%s) %s\n' "$p" "${got:-<none>}" "${want:-<none>}" "$mark"
  done
  if [ $shell -eq 1 ]; then
    echo "qemu-boot: firmware reached its shell"
  else
    echo "qemu-boot: firmware did NOT reach its shell within ${TIMEOUT}s (see $dir/serial.txt, $dir/qemu.log)"
    fail=1
  fi
}

# --- the default image: port writes only.
boot default "$FFS" ""

# --- the q35 image: the chipset as well. The prediction comes from both
# builds on the board file; qemu-check names what the monitor must read.
Q35=$OUT/q35
mkdir -p "$Q35"
for mode in host emulated; do
  args=(run "$Q35_BOARD" --json --trace)
  if [ $mode = host ]; then args+=(--host); else args+=(--image "$Q35_TE"); fi
  "$BOARDSIM" "${args[@]}" >"$Q35/$mode.json" || { echo "qemu-boot: boardsim ${args[*]} failed" >&2; exit 1; }
done
"$CHECK" monitor "$Q35/emulated.json" >"$Q35/commands.txt"
boot q35 "$Q35_FFS" "$Q35/commands.txt"
"$CHECK" compare "$Q35/host.json" "$Q35/emulated.json" "$Q35/monitor.txt" "$Q35/trace.txt" || fail=1

[ $fail -eq 0 ] && echo "qemu-boot: passed" || echo "qemu-boot: FAILED"
exit $fail
