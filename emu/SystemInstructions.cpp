/*
 * Sorts one 32-bit x86 instruction by its leading bytes into the kinds a run treats specially,
 * with a name for messages. ClassifyInstruction skips prefixes, switches on the opcode and hands
 * what follows 0F to TwoByte; where instructions share an opcode, the ModRM byte decides.
 * MayBeSystemInstruction answers from a table built at compile time, so a caller can test the
 * first byte before paying for the full classification.
 */
#include "SystemInstructions.h"

#include <array>
#include <cstdio>

namespace emu {

namespace {

constexpr uint8_t kTwoByteEscape = 0x0F;

// Constexpr because the kMayMatter table is computed from it at compile time. Bytes 0x40 to 0x4F
// are absent: in 32-bit code they are inc and dec, not REX prefixes.
constexpr bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:  // segment overrides
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:  // size, lock, rep
      return true;
    default:
      return false;
  }
}

// The reg field of a ModRM byte, and whether it names a register (mod 3).
unsigned RegField(uint8_t modrm) { return (modrm >> 3) & 7; }
bool RegisterForm(uint8_t modrm) { return (modrm >> 6) == 3; }

// This and the three helpers below keep the pointer, not the text, so a name must outlive the
// result; the callers pass string literals.
InstructionClass Privileged(const char* name) {
  return {InstructionKind::UnbackedPrivileged, name};
}
InstructionClass Nondeterministic(const char* name) {
  return {InstructionKind::Nondeterministic, name};
}
InstructionClass SegmentLoad(const char* name) { return {InstructionKind::SegmentLoad, name}; }
InstructionClass SoftwareInterrupt(const char* name) {
  return {InstructionKind::SoftwareInterrupt, name};
}

InstructionClass TwoByte(std::span<const uint8_t> b) {
  if (b.empty()) return {};
  const uint8_t op = b[0];
  const uint8_t modrm = b.size() > 1 ? b[1] : 0;
  switch (op) {
    case 0x00:
      if (RegField(modrm) == 2) return Privileged("lldt");
      if (RegField(modrm) == 3) return Privileged("ltr");
      return {};
    case 0x01:
      if (RegField(modrm) == 4) return {};  // smsw
      if (RegField(modrm) == 6) return Privileged("lmsw");
      // With a memory operand, reg alone picks the instruction: 0F 01 1D has ModRM 00 011 101, so
      // reg 3, lidt. With mod 3 the whole byte counts: F9 has reg 7 like invlpg, yet is rdtscp.
      if (!RegisterForm(modrm)) {
        switch (RegField(modrm)) {
          case 2:
            return Privileged("lgdt");
          case 3:
            return Privileged("lidt");
          case 7:
            return Privileged("invlpg");
          default:
            return {};  // sgdt, sidt
        }
      }
      if (modrm == 0xD0) return {};  // xgetbv
      if (modrm == 0xF9) return Nondeterministic("rdtscp");
      return Privileged(modrm == 0xC8   ? "monitor"
                        : modrm == 0xC9 ? "mwait"
                        : modrm == 0xD1 ? "xsetbv"
                                        : "a system instruction of group 0F 01");
    case 0x05:
      return Privileged("syscall");
    case 0x06:
      return Privileged("clts");
    case 0x07:
      return Privileged("sysret");
    case 0x08:
      return Privileged("invd");
    case 0x09:
      return Privileged("wbinvd");
    case 0x20:
      return Privileged("mov from a control register");
    case 0x21:
      return Privileged("mov from a debug register");
    case 0x22:
      return Privileged("mov to a control register");
    case 0x23:
      return Privileged("mov to a debug register");
    case 0x30:
      return Privileged("wrmsr");
    case 0x31:
      return Nondeterministic("rdtsc");
    case 0x32:
      return Privileged("rdmsr");
    case 0x33:
      return Privileged("rdpmc");
    case 0x34:
      return Privileged("sysenter");
    case 0x35:
      return Privileged("sysexit");
    case 0x78:
      return Privileged("vmread");
    case 0x79:
      return Privileged("vmwrite");
    case 0xAA:
      return Privileged("rsm");
    case 0xA1:
      return SegmentLoad("pop fs");
    case 0xA9:
      return SegmentLoad("pop gs");
    case 0xB2:
      return SegmentLoad("lss");
    case 0xB4:
      return SegmentLoad("lfs");
    case 0xB5:
      return SegmentLoad("lgs");
    default:
      return {};
  }
}

// Prefixes, the two-byte escape, and every first byte ClassifyInstruction
// looks at.
constexpr std::array<bool, 256> kMayMatter = [] {
  std::array<bool, 256> t{};
  // A prefix hides the opcode behind it, so it has to count as possible. The counter is an int
  // because a uint8_t could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) t[b] = IsPrefix(static_cast<uint8_t>(b));
  // Must hold each first byte that has a case in ClassifyInstruction; one left out would be
  // reported as surely ordinary, although the switch would classify it.
  for (uint8_t b : {0x0F, 0xF4, 0xFA, 0xFB, 0x07, 0x17, 0x1F, 0x8E, 0xC4, 0xC5, 0x9A, 0xEA, 0xCA,
                    0xCB, 0xCF, 0xFF, 0xCC, 0xCD, 0xCE})
    t[b] = true;
  return t;
}();

}  // namespace

bool MayBeSystemInstruction(uint8_t firstByte) { return kMayMatter[firstByte]; }

InstructionClass ClassifyInstruction(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size() && IsPrefix(bytes[i])) ++i;
  if (i >= bytes.size()) return {};
  const uint8_t op = bytes[i];
  const uint8_t modrm = i + 1 < bytes.size() ? bytes[i + 1] : 0;
  switch (op) {
    case kTwoByteEscape:
      // For 2E 0F 30, i is 1 and TwoByte gets {30}, wrmsr. If 0F is the last byte, the subspan is
      // empty and the result ordinary.
      return TwoByte(bytes.subspan(i + 1));
    case 0xF4:
      return Privileged("hlt");
    case 0xFA:
      return Privileged("cli");
    case 0xFB:
      return Privileged("sti");
    case 0x07:
      return SegmentLoad("pop es");
    case 0x17:
      return SegmentLoad("pop ss");
    case 0x1F:
      return SegmentLoad("pop ds");
    case 0x8E:
      return SegmentLoad("mov to a segment register");
    // In 32-bit code, C4 and C5 with a register operand start a VEX prefix.
    case 0xC4:
      // C4 E2 has mod 3 and is ordinary; C4 06 has mod 0 and is les. A lone C4 reads its ModRM as
      // 0 and so counts as les.
      return RegisterForm(modrm) ? InstructionClass{} : SegmentLoad("les");
    case 0xC5:
      return RegisterForm(modrm) ? InstructionClass{} : SegmentLoad("lds");
    case 0x9A:
      return SegmentLoad("call far");
    case 0xEA:
      return SegmentLoad("jmp far");
    case 0xCA:
    case 0xCB:
      return SegmentLoad("retf");
    case 0xCF:
      return SegmentLoad("iret");
    case 0xCC:
      return SoftwareInterrupt("int3");
    case 0xCD:
      return SoftwareInterrupt("int n");
    case 0xCE:
      return SoftwareInterrupt("into");
    case 0xFF:
      // The far forms load CS; the near ones, reg 2 and 4, leave it alone and end up ordinary.
      if (RegField(modrm) == 3) return SegmentLoad("call far");
      if (RegField(modrm) == 5) return SegmentLoad("jmp far");
      return {};
    default:
      return {};
  }
}

std::string InstructionBytes(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    // Two hex digits and the terminating NUL take three of these four chars.
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(text);
  }
  return out;
}

}  // namespace emu
