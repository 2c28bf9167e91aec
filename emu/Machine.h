// One boot of the emulated IA-32 machine on an Engine (Engine.h: the memory
// map, the hooks' registration, the reset between boots): the driver loop
// that serves PEI core entry points outside uc_emu_start through the shared
// PEI interface, and guest calls (Machine.cpp); the hooks that route the
// image's accesses to the board model and stop it at the first fault
// (MachineHooks.cpp).
#pragma once

#include "UnicornLib.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "Emu.h"
#include "Engine.h"
#include "GuestMemory.h"
#include "HostRun.h"
#include "LowArena.h"
#include "PeiCore.h"
#include "PeiInterface.h"
#include "TeImage.h"

namespace emu {

inline constexpr uint64_t kFourGiB = uint64_t{1} << 32;
// The entry-point page: a stub per services table member, the variable
// PPI's two, and the place a call from the runner returns to.
inline constexpr uint32_t kStubSpacing = 0x10;
inline constexpr uint32_t ServiceStub(uint32_t index) { return kStubBase + kStubSpacing * index; }
inline constexpr uint32_t kVariablePpiStubs = kStubBase + 0x400;
inline constexpr uint32_t VariablePpiStub(uint32_t index) {
  return kVariablePpiStubs + kStubSpacing * index;
}
inline constexpr uint32_t kReturnTrap = kStubBase + 0x800;
static_assert(ServiceStub(sim::kPeiServiceCount) <= kVariablePpiStubs);
static_assert(kReturnTrap > VariablePpiStub(sim::kVariablePpiCount - 1) &&
              kReturnTrap < kStubBase + kStubSize);

// The processor's EFLAGS before each call into the image: the reserved bit,
// interrupts off.
inline constexpr uint32_t kInitialEflags = 0x2;

// The flat segments a PEI module runs with: a null descriptor, then code and
// data of base 0 and a 4 GiB limit (granularity 4 KiB, 32-bit, present, ring
// 0, accessed, so that a load never writes the table), in the entry-point
// page after the stubs.
inline constexpr uint32_t kGdtOffset = 0xF00;
constexpr uint64_t FlatDescriptor(uint8_t access) {
  return 0x00CF00000000FFFFull | uint64_t{access} << 40;
}
inline constexpr uint64_t kFlatGdt[] = {0, FlatDescriptor(0x9B), FlatDescriptor(0x93)};
inline constexpr uint16_t kFlatCodeSelector = 0x08, kFlatDataSelector = 0x10;
static_assert(kFlatGdt[kFlatCodeSelector / 8] == 0x00CF9B000000FFFFull);
static_assert(kFlatGdt[kFlatDataSelector / 8] == 0x00CF93000000FFFFull);
static_assert(ServiceStub(sim::kPeiServiceCount) <= kStubBase + kGdtOffset &&
              kReturnTrap < kStubBase + kGdtOffset && kGdtOffset + sizeof kFlatGdt <= kStubSize);
struct FlatSegment {
  int reg;
  const char* name;
  uint16_t selector;
};
inline constexpr FlatSegment kFlatSegments[] = {
    {UC_X86_REG_CS, "cs", kFlatCodeSelector}, {UC_X86_REG_SS, "ss", kFlatDataSelector},
    {UC_X86_REG_DS, "ds", kFlatDataSelector}, {UC_X86_REG_ES, "es", kFlatDataSelector},
    {UC_X86_REG_FS, "fs", kFlatDataSelector}, {UC_X86_REG_GS, "gs", kFlatDataSelector}};

// One boot on an engine: the world it serves, the PEI interface laid out in
// its arena, and the hooks' state, all new for each boot.
class Machine {
 public:
  // Binds the boot to the engine, reset; EmuError for a board whose MCHBAR
  // block would fall on the engine's RAM.
  //   EmuError  the world's arena is not the engine's, or MCHBAR overlaps RAM
  // Precondition: the engine was reset for this boot (Engine::Run does so).
  Machine(Engine& engine, sim::PeiWorld& world, uint64_t instructionLimit, uint64_t accessLimit);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Calls a guest function with the PI (cdecl) convention and runs it until
  // it returns; nests when called while a service is being served. EmuError
  // when the callee breaks the convention (ESP, callee-saved registers).
  //   EmuError  the callee broke the convention, emulation stopped (a CPU
  //             exception, a hook's fault), or a bound was passed
  uint32_t CallGuest(uint32_t function, std::initializer_list<uint32_t> args,
                     const std::string& what);
  // The module's entry, and a notify callback the PEI core dispatches: the
  // status the guest returned. EmuError as CallGuest; CallNotify also for a
  // handle that is not a 32-bit guest address.
  EFI_STATUS CallEntry();
  EFI_STATUS CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi);
  // Installs the variable PPI, dispatching the notifications waiting for it.
  EFI_STATUS InstallVariablePpi() { return pei_.InstallVariablePpi(); }

  uint64_t Instructions() const { return instructions_; }

  // The hooks (MachineHooks.cpp), registered by the engine; each serves the
  // engine's current machine.
  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* engine);
  static bool OnBadMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* engine);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* engine);
  static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* engine);
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* engine);
  static uint64_t OnMmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* gap);
  static void OnMmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* gap);

 private:
  using Ram = GuestMemory::Ram;

  void Check(uc_err err, const char* what) const;
  static Machine& Of(void* engine);  // the hooks' machine
  // After a segment load: a failure unless every selector is a flat one.
  void CheckFlatSegments(uint32_t eip, const char* instruction);
  // The instruction at an image address, classified before it executes.
  void CheckInstruction(uint32_t address, uint32_t size);
  void RunToTrap();
  // The service thunks (MachineServices.cpp): the stub the guest reached,
  // served through the PEI interface, and the cdecl return to its caller.
  void Serve(uint32_t stub);
  EFI_STATUS ServeMember(uint32_t member, uint32_t esp);
  static uint32_t StubOf(uint32_t member);
  static std::optional<uint32_t> MemberAt(uint32_t stub);
  static sim::PeiEntryPoints StubEntryPoints();  // the stubs behind the tables
  [[noreturn]] void Fail(const std::string& message) const;
  void FailInHook(const std::string& message);  // records, stops the CPU

  uint32_t Reg(int reg) const;
  void SetReg(int reg, uint32_t value);
  bool EspInStack() const;
  // A hook's access to the board: the stack pointer in its region, one
  // access per instruction and direction, and the trace within its bound.
  bool AdmitAccess(const char* kind, uint32_t address, unsigned size, uint32_t& countInInsn);
  // The same for memory-mapped I/O, whose accesses must be 1, 2 or 4 bytes.
  bool AdmitMmio(const char* direction, uint32_t address, unsigned size, uint32_t& countInInsn);
  void CheckBoundsInHook();
  std::string BoundPassed() const;  // "" within bounds
  std::string Where() const { return memory_.Where(); }

  Engine& engine_;
  uc_engine* uc_;
  const TeImage& image_;
  sim::PeiWorld& world_;
  sim::LowArena& arena_;
  sim::BoardModel& board_;
  sim::PeiCore& core_;
  uint64_t limit_;
  uint64_t accessLimit_;

  GuestMemory memory_;
  sim::PeiInterface pei_;

  uint64_t instructions_ = 0;
  uint64_t accesses_ = 0;  // port and memory-mapped accesses admitted
  // Accesses to memory-mapped I/O by the instruction now executing.
  uint32_t mmioReadsInInsn_ = 0, mmioWritesInInsn_ = 0;
  uint32_t firstMmioInInsn_ = 0;
  int depth_ = 0;
  std::optional<uint32_t> pendingStub_;
  // A segment load that executed: checked before the next instruction.
  struct SegmentLoad {
    uint32_t eip;
    const char* name;
  };
  std::optional<SegmentLoad> pendingSegmentLoad_;
  // The software interrupt being executed: the processor reports its
  // interrupt with eip past it, the message names the instruction itself.
  std::optional<uint32_t> softwareInterrupt_;
  // What the segment loads cost beyond one instruction each, charged against
  // the instruction bound: each costs the emulator about as much as this
  // many ordinary instructions, and a loop of them must reach its bound as
  // soon as any other.
  uint64_t charged_ = 0;
  std::optional<std::string> hookError_;
};

}  // namespace emu
