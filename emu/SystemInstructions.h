// The instructions of a 32-bit protected-mode image that reach past the
// emulated board: privileged ones that the machine does not back (MSRs,
// control and debug registers, caches, descriptor tables, interrupts on or
// off, halting, system calls), the time-stamp and performance counters, the
// software interrupts and the ones that load a segment register. Port I/O (in, out,
// ins, outs) is backed by the board; everything else is ordinary.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace emu {

enum class InstructionKind {
  Ordinary,
  UnbackedPrivileged,  // ends the run before it executes
  Nondeterministic,    // ends the run before it executes: its result would differ run to run
  SegmentLoad,         // allowed while it keeps the flat segments
  SoftwareInterrupt,   // int3, int n, into: the interrupt names this instruction
};

struct InstructionClass {
  InstructionKind kind = InstructionKind::Ordinary;
  const char* name = "";  // "wrmsr", "pop ds", ...; "" for an ordinary one
};

// False when an instruction starting with this byte is surely ordinary: the
// cheap test run before every instruction.
bool MayBeSystemInstruction(uint8_t firstByte);

// The class of the instruction whose bytes start `bytes` (at most its
// length; prefixes included). Never fails: an empty span, or prefixes alone,
// is Ordinary; a ModRM byte past the span counts as 0.
InstructionClass ClassifyInstruction(std::span<const uint8_t> bytes);

// "0F 30": the bytes, for a message.
std::string InstructionBytes(std::span<const uint8_t> bytes);

}  // namespace emu
