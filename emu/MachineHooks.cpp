// The hooks of the emulated machine: they count and bound the image's
// instructions, route its port and memory-mapped accesses to the board model
// one trace entry each, and stop the run at the first fault with a message
// naming the instruction.
#include <algorithm>
#include <cstring>

#include "Machine.h"
#include "SystemInstructions.h"

namespace emu {

namespace {

// A segment load against the instruction bound, in ordinary instructions.
constexpr uint64_t kSegmentLoadCost = 32;

}  // namespace

// Runs from OnCode before the instruction executes, with an address already known to lie in the
// image, so the offset into the flash bytes is valid. A refused instruction is recorded as a
// fault; a segment load or a software interrupt only leaves a note for a later hook.
void Machine::CheckInstruction(uint32_t address, uint32_t size) {
  const uint8_t* at = engine_.FlashHost() + (address - kFlashVolumeBase);
  if (!MayBeSystemInstruction(*at)) return;
  // The span ends at the image's last byte even when the reported size goes further. The sum is
  // taken in 64 bits because an image ending at 4 GiB would wrap to 0: 0xFFFF0000 + 0x10000 is
  // 0x100000000.
  const std::span<const uint8_t> bytes(
      at, std::min<uint64_t>(size, uint64_t{engine_.ImageStart()} + engine_.ImageSize() - address));
  const InstructionClass c = ClassifyInstruction(bytes);
  if (c.kind == InstructionKind::UnbackedPrivileged) {
    FailInHook("the instruction at eip " + Hex(address) + " is " + c.name + " (" +
               InstructionBytes(bytes) +
               "), a privileged instruction that the emulated machine does not back");
  } else if (c.kind == InstructionKind::Nondeterministic) {
    FailInHook("the instruction at eip " + Hex(address) + " is " + c.name + " (" +
               InstructionBytes(bytes) +
               "), whose result would differ from run to run: the emulated machine does not "
               "back it");
  } else if (c.kind == InstructionKind::SegmentLoad) {
    // The selector can be judged only after the load has executed, so the next OnCode call checks
    // it. The address is kept because that call sees a different one.
    pendingSegmentLoad_ = SegmentLoad{address, c.name};
    // OnCode has already counted the instruction once, hence the minus one. The charge first tells
    // at the next instruction: with a bound of 64, two loads pass (1, then 2 + 31 = 33) and a
    // third fails (3 + 62 = 65).
    charged_ += kSegmentLoadCost - 1;
  } else if (c.kind == InstructionKind::SoftwareInterrupt) {
    softwareInterrupt_ = address;
  }
}

void Machine::OnCode(uc_engine*, uint64_t address, uint32_t size, void* self) {
  Machine* m = &Of(self);
  // Done before the address is looked at, so a load followed directly by a jump into a service
  // stub is checked too.
  if (m->pendingSegmentLoad_) {
    const SegmentLoad load = *m->pendingSegmentLoad_;
    m->pendingSegmentLoad_.reset();
    m->CheckFlatSegments(load.eip, load.name);
    if (m->hookError_) return;
  }
  // One unsigned comparison covers both ends: an address below the image's start wraps to a huge
  // number and fails it.
  if (address - m->engine_.ImageStart() < m->engine_.ImageSize()) {
    m->mmioReadsInInsn_ = m->mmioWritesInInsn_ = 0;
    // Without this, a later fault would be reported at the address of an earlier software
    // interrupt.
    m->softwareInterrupt_.reset();
    // Counted before it runs: with a bound of 100 and nothing charged, the 100th instruction
    // passes and the 101st fails. CheckInstruction still follows, but FailInHook keeps the first
    // message.
    if (++m->instructions_ + m->charged_ > m->limit_) {
      m->FailInHook("the instructions executed passed their bound of " + std::to_string(m->limit_) +
                    " at eip " + Hex(address) +
                    (m->charged_ != 0
                         ? " (a segment load counting as " + std::to_string(kSegmentLoadCost) + ")"
                         : std::string()));
    }
    m->CheckInstruction(static_cast<uint32_t>(address), size);
    return;
  }
  // The run stops before anything in this page executes, and RunToTrap takes over. The return trap
  // sets no pending stub, since it ends the guest call; another address is passed on even between
  // two stubs, and Serve rejects it there.
  if (address - kStubBase < kStubSize) {
    if (address != kReturnTrap) m->pendingStub_ = static_cast<uint32_t>(address);
    Unicorn().emuStop(m->uc_);
    return;
  }
  m->FailInHook("execution left the image: eip " + Hex(address) +
                " is neither image code nor a PEI core entry");
}

// Each path records a fault and returns false, which tells Unicorn that the access was not
// repaired. RunToTrap looks at the recorded message before Unicorn's own error, so the wording
// from here is what the caller gets.
bool Machine::OnBadMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                          void* self) {
  Machine* m = &Of(self);
  const bool write = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED;
  const bool fetch = type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED;
  const std::string access = std::to_string(size) + "-byte " +
                             (write   ? "write"
                              : fetch ? "fetch"
                                      : "read");
  // All of the 4 GiB is mapped: an unmapped byte is one past its top.
  if (address >= kFourGiB) {
    m->FailInHook("a " + access + " that runs past the top of the 4 GiB address space (at " +
                  Hex(address) + ")" + m->Where());
    return false;
  }
  const uint32_t a = static_cast<uint32_t>(address);
  // Only the byte at the reported address is looked up, so an access that crosses the end of a
  // region still gets a name.
  const Ram* r = m->memory_.RamAt(a, 1);
  const std::string where = r ? r->name : "memory-mapped I/O";
  // Tested ahead of the access kinds, so a push that overruns the stack is reported with ESP and
  // the stack's range, not as a plain write.
  if (r != nullptr && r->start == kStackGuardBase) {
    m->FailInHook("a " + access + " at " + Hex(a) + ", below the stack region " + Hex(kStackBase) +
                  ".." + Hex(kStackTop - 1) + " (esp " + Hex(m->Reg(UC_X86_REG_ESP)) + ")" +
                  m->Where());
  } else if (write) {
    m->FailInHook("write into " + where + " at " + Hex(a) + " by a " + std::to_string(size) +
                  "-byte store" + m->Where());
  } else if (fetch) {
    m->FailInHook("execution of " + where + " at " + Hex(a) + ", which is not executable" +
                  m->Where());
  } else {
    m->FailInHook("a " + access + " at " + Hex(a) + " in " + where + ", which is not readable" +
                  m->Where());
  }
  return false;
}

void Machine::OnInterrupt(uc_engine*, uint32_t number, void* self) {
  Machine* m = &Of(self);
  // A fault leaves EIP at the instruction that raised it, a software
  // interrupt past it: name the instruction.
  const uint32_t eip = m->softwareInterrupt_.value_or(m->Reg(UC_X86_REG_EIP));
  const uint32_t start = m->engine_.ImageStart(), size = m->engine_.ImageSize();
  std::string instruction;
  if (eip - start < size) {
    constexpr uint64_t kShownBytes = 4;
    // Near the image's end fewer bytes are shown: with start 0x1000, size 0x100 and eip 0x10FE,
    // min(4, 2) gives 2.
    const std::span<const uint8_t> bytes(
        m->engine_.FlashHost() + (eip - kFlashVolumeBase),
        std::min<uint64_t>(kShownBytes, uint64_t{start} + size - eip));
    const InstructionClass c = ClassifyInstruction(bytes);
    instruction = std::string(" by the instruction at eip ") + Hex(eip) + " (" + c.name +
                  (*c.name ? ", " : "") + "bytes " + InstructionBytes(bytes) + ")";
  }
  // A named instruction is the place; where the machine was says more only
  // outside the image or inside a callback (the caller of the service).
  const std::string where =
      instruction.empty() || !m->memory_.Context().empty() ? m->Where() : std::string();
  m->FailInHook("CPU exception or interrupt " + std::to_string(number) + instruction + where);
}

// On false the fault is already recorded and the caller must not touch the board. The counter
// belongs to the caller's direction, so an instruction that reads once and writes once is
// admitted.
bool Machine::AdmitAccess(const char* kind, uint32_t address, unsigned size,
                          uint32_t& countInInsn) {
  if (++accesses_ > accessLimit_) {
    FailInHook("the port and memory-mapped accesses passed their bound of " +
               std::to_string(accessLimit_) + " at eip " + Hex(Reg(UC_X86_REG_EIP)) + " (" + kind +
               " at " + Hex(address) + ")");
    return false;
  }
  if (!EspInStack()) {
    FailInHook(std::string(kind) + " at " + Hex(address) + " with esp " + Hex(Reg(UC_X86_REG_ESP)) +
               ", outside the stack region " + Hex(kStackBase) + ".." + Hex(kStackTop - 1) +
               Where());
    return false;
  }
  // A wide access arrives in pieces: an 8-byte read at A comes as A and A + 4. The first piece has
  // been admitted and the second brings the count to 2.
  if (++countInInsn > 1) {
    FailInHook("the instruction at eip " + Hex(Reg(UC_X86_REG_EIP)) + " makes one " + kind +
               " that " + sim::kSplitAccessWords + " (at " + Hex(firstMmioInInsn_) + " and " +
               Hex(address) + ", " + std::to_string(size) +
               " bytes each): an 8- or 16-byte or unaligned access, which the trace cannot show "
               "as made");
    return false;
  }
  firstMmioInInsn_ = address;
  return true;
}

uint32_t Machine::OnIn(uc_engine*, uint32_t port, int size, void* self) {
  Machine* m = &Of(self);
  // A wrong width is refused before AdmitAccess, so it is not counted against the access bound.
  if (size != 1) {
    m->FailInHook(std::to_string(8 * size) + "-bit IN from port " + Hex(port) +
                  ": the board's ports are byte-wide" + m->Where());
    return 0xFFFFFFFFu;
  }
  if (!m->AdmitAccess("port read", port, 1, m->mmioReadsInInsn_)) return hw::kAllOnes<uint8_t>;
  const uint8_t value = m->board_.PortIn(static_cast<uint16_t>(port));
  // Checked after the access because the access itself can fill the trace.
  m->CheckBoundsInHook();
  return value;
}

void Machine::OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
  Machine* m = &Of(self);
  if (size != 1) {
    m->FailInHook(std::to_string(8 * size) + "-bit OUT to port " + Hex(port) +
                  ": the board's ports are byte-wide" + m->Where());
    return;
  }
  if (!m->AdmitAccess("port write", port, 1, m->mmioWritesInInsn_)) return;
  m->board_.PortOut(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
  m->CheckBoundsInHook();
}

bool Machine::AdmitMmio(const char* direction, uint32_t address, unsigned size,
                        uint32_t& countInInsn) {
  if (size != 1 && size != 2 && size != 4) {
    FailInHook(std::to_string(size) + "-byte " + direction + " of memory-mapped I/O at " +
               Hex(address) + Where());
    return false;
  }
  // The joined string lives until the call returns, so the pointer stays valid throughout
  // AdmitAccess.
  return AdmitAccess((std::string("memory-mapped I/O ") + direction).c_str(), address, size,
                     countInInsn);
}

uint64_t Machine::OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* gap) {
  auto* g = static_cast<Engine::MmioGap*>(gap);
  Machine* m = &Of(g->engine);
  // Unicorn passes an offset within the mapped gap, while the board wants the guest address: base
  // 0xE0000000 and offset 0x1234 give 0xE0001234.
  const uint32_t a = g->base + static_cast<uint32_t>(offset);
  if (!m->AdmitMmio("read", a, size, m->mmioReadsInInsn_)) return 0;
  const uint32_t value = m->board_.Load(a, static_cast<uint8_t>(size));
  m->CheckBoundsInHook();
  return value;
}

void Machine::OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* gap) {
  auto* g = static_cast<Engine::MmioGap*>(gap);
  Machine* m = &Of(g->engine);
  const uint32_t a = g->base + static_cast<uint32_t>(offset);
  if (!m->AdmitMmio("write", a, size, m->mmioWritesInInsn_)) return;
  // Narrowing the value to 32 bits loses nothing, as AdmitMmio lets through at most 4 bytes.
  m->board_.Store(a, static_cast<uint8_t>(size), static_cast<uint32_t>(value));
  m->CheckBoundsInHook();
}

}  // namespace emu
