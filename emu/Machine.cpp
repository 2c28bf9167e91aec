#include "Machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PiPei.h"

namespace emu {

namespace {

// Callee-saved registers get these values before a call from the runner, and
// must hold them again when it returns.
constexpr uint32_t kSentinelEbx = 0xB0B1B2B3, kSentinelEsi = 0x51515151, kSentinelEdi = 0xD1D1D1D1,
                   kSentinelEbp = 0xEB0EB0EB;

// Frees a uc_context however the call ends.
struct ContextGuard {
  uc_context* ctx = nullptr;
  ~ContextGuard() {
    if (ctx != nullptr) Unicorn().contextFree(ctx);
  }
};

}  // namespace

Machine::Machine(Engine& engine, sim::PeiWorld& world, uint64_t instructionLimit,
                 uint64_t accessLimit)
    : engine_(engine),
      uc_(engine.Uc()),
      image_(engine.Image()),
      world_(world),
      arena_(world.Arena()),
      board_(world.Board()),
      core_(world.Core()),
      limit_(instructionLimit),
      accessLimit_(accessLimit),
      pei_(core_, memory_, StubEntryPoints(), 0) {
  if (&arena_ != &engine.Arena())
    throw EmuError("the PEI core's memory must be the engine's, at " + Hex(kArenaBase));
  memory_.SetRegions(engine.Regions());
  memory_.SetEngine(uc_);
  // A service writes for the image only into its stack and the HOB memory
  // after the handoff HOB, never into the core's own tables and handoff.
  const uint32_t hobs = core_.HobListAddress() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  const uint32_t hobEnd = core_.HobListAddress() + core_.Config().hobSpace;
  memory_.SetOwned(
      {{kStackBase, kStackSize, "the stack"}, {hobs, hobEnd - hobs, "the HOB memory"}});
  // A board whose MCHBAR block would fall on RAM cannot be emulated.
  const uint32_t mchbar =
      hw::host::MchbarLow::BlockBase(hw::host::MchbarLow::FromRaw(board_.Config().mchbarReg));
  for (const Ram& r : memory_.Regions()) {
    if (uint64_t{mchbar} + hw::mchbar::kBytes > r.start && mchbar < uint64_t{r.start} + r.size) {
      throw EmuError("MCHBAR " + Hex(mchbar) + "+" + Hex(hw::mchbar::kBytes) + " overlaps " +
                     r.name + " at " + Hex(r.start));
    }
  }
  // The PEI services pointer lives in the 4 bytes below the IDT base.
  uc_x86_mmr idtr{};
  idtr.base = pei_.Layout().idtBase;
  idtr.limit = pei_.Layout().idtLimit;
  Check(Unicorn().regWrite(uc_, UC_X86_REG_IDTR, &idtr), "IDTR");
}

void Machine::Check(uc_err err, const char* what) const {
  if (err != UC_ERR_OK)
    throw EmuError(std::string("unicorn: ") + what + ": " + Unicorn().strError(err));
}

Machine& Machine::Of(void* engine) { return *static_cast<Engine*>(engine)->Current(); }

// ---- registers and guest memory --------------------------------------------

uint32_t Machine::Reg(int reg) const {
  uint32_t v = 0;
  Check(Unicorn().regRead(uc_, reg, &v), "register read");
  return v;
}

void Machine::SetReg(int reg, uint32_t value) {
  Check(Unicorn().regWrite(uc_, reg, &value), "register write");
}

void Machine::Fail(const std::string& message) const { throw EmuError(message); }

void Machine::FailInHook(const std::string& message) {
  if (!hookError_) hookError_ = message;
  Unicorn().emuStop(uc_);
}

// The linear address of the stack pointer: SS's base (0 for the flat data
// selector, the only one a run keeps) plus ESP.
bool Machine::EspInStack() const {
  uint16_t ss = 0;
  Check(Unicorn().regRead(uc_, UC_X86_REG_SS, &ss), "ss");
  uint64_t base = 0;
  if (ss / 8 < std::size(kFlatGdt)) {
    const uint64_t d = kFlatGdt[ss / 8];
    base = ((d >> 16) & 0xFFFFFF) | ((d >> 56) << 24);
  }
  const uint64_t linear = base + Reg(UC_X86_REG_ESP);
  return linear >= kStackBase && linear <= kStackTop;
}

void Machine::CheckFlatSegments(uint32_t eip, const char* instruction) {
  for (const FlatSegment& seg : kFlatSegments) {
    uint16_t selector = 0;
    Check(Unicorn().regRead(uc_, seg.reg, &selector), seg.name);
    if (selector != seg.selector) {
      FailInHook("the instruction at eip " + Hex(eip) + " (" + instruction + ") loaded selector " +
                 Hex(selector) + " into " + seg.name + ", leaving the flat 32-bit segments (" +
                 seg.name + " " + Hex(seg.selector) + ")");
    }
  }
}

std::string Machine::BoundPassed() const {
  if (!board_.AccessTrace().Full() && core_.BoundPassed().empty()) return "";
  return world_.BoundPassed();
}

void Machine::CheckBoundsInHook() {
  if (board_.AccessTrace().Full()) FailInHook(BoundPassed() + Where());
}

// ---- running ----------------------------------------------------------------

void Machine::RunToTrap() {
  for (;;) {
    pendingStub_.reset();
    const uint32_t from = Reg(UC_X86_REG_EIP);
    // The code hook stops the run at the trap. Unicorn's end address is the
    // entry-point page's last byte, where nothing runs: the engine drops the
    // block at its end address after each run, so an end address that runs
    // would be translated again at every call, into a code cache that only
    // grows (a long fuzzing run's memory with it).
    const uc_err err = Unicorn().emuStart(uc_, from, kStubBase + kStubSize - 1, 0, 0);
    if (hookError_) Fail(*hookError_);
    const uint32_t eip = Reg(UC_X86_REG_EIP);
    if (err != UC_ERR_OK)
      Fail(std::string("emulation stopped: ") + Unicorn().strError(err) + " at eip " + Hex(eip));
    if (eip == kReturnTrap) return;
    if (pendingStub_) {
      Serve(*pendingStub_);
      continue;
    }
    Fail("emulation stopped at eip " + Hex(eip) + " (a hlt instruction?)");
  }
}

uint32_t Machine::CallGuest(uint32_t function, std::initializer_list<uint32_t> args,
                            const std::string& what) {
  ContextGuard saved;
  Check(Unicorn().contextAlloc(uc_, &saved.ctx), "context alloc");
  Check(Unicorn().contextSave(uc_, saved.ctx), "context save");
  // From the runner itself, start from the top of the stack; nested inside a
  // service, below the caller's frame.
  uint32_t esp = depth_ == 0 ? kStackTop : Reg(UC_X86_REG_ESP);
  esp -= 4 * static_cast<uint32_t>(args.size());
  uint32_t at = esp;
  for (uint32_t a : args) {
    memory_.Write32(at, a, "arguments of " + what);
    at += 4;
  }
  esp -= 4;
  memory_.Write32(esp, kReturnTrap, "return address of " + what);
  const int savedRegs[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  const uint32_t sentinels[4] = {kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp};
  for (int i = 0; i < 4; ++i) SetReg(savedRegs[i], sentinels[i]);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, function);
  SetReg(UC_X86_REG_EFLAGS, kInitialEflags);
  ++depth_;
  RunToTrap();
  --depth_;
  // cdecl: the callee pops only the return address, and keeps EBX, ESI, EDI, EBP.
  const uint32_t espAfter = Reg(UC_X86_REG_ESP);
  if (espAfter != esp + 4) {
    Fail(what + " at " + Hex(function) + " returned with esp " + Hex(espAfter) + ", expected " +
         Hex(esp + 4) + " (the caller pops the arguments)");
  }
  const char* names[4] = {"ebx", "esi", "edi", "ebp"};
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = Reg(savedRegs[i]);
    if (v != sentinels[i]) {
      Fail(what + " at " + Hex(function) + " did not preserve " + names[i] + ": " + Hex(v) +
           " instead of " + Hex(sentinels[i]));
    }
  }
  const uint32_t eax = Reg(UC_X86_REG_EAX);
  Check(Unicorn().contextRestore(uc_, saved.ctx), "context restore");
  return eax;
}

EFI_STATUS Machine::CallEntry() {
  return CallGuest(image_.EntryAddress(), {pei_.Layout().fileHandle, pei_.Layout().servicesCell},
                   "the entry point");
}

EFI_STATUS Machine::CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi) {
  if (notify > 0xFFFFFFFFu || descriptor > 0xFFFFFFFFu || ppi > 0xFFFFFFFFu)
    Fail("notify call with a handle that is not a 32-bit guest address");
  return CallGuest(
      static_cast<uint32_t>(notify),
      {pei_.Layout().servicesCell, static_cast<uint32_t>(descriptor), static_cast<uint32_t>(ppi)},
      "the notify callback");
}

}  // namespace emu
