// The emulated IA-32 machine: its memory map (Machine.cpp), the driver loop
// that serves PEI core entry points outside uc_emu_start through the shared
// PEI interface, and guest calls (Machine.cpp); the hooks that route the
// image's accesses to the board model and stop it at the first fault
// (MachineHooks.cpp).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "Emu.h"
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
inline constexpr uint32_t kGetVariableStub = kStubBase + 0x400;
inline constexpr uint32_t kNextVariableNameStub = kGetVariableStub + kStubSpacing;
inline constexpr uint32_t kReturnTrap = kStubBase + 0x800;
static_assert(ServiceStub(sim::kPeiServiceCount) <= kGetVariableStub);
static_assert(kReturnTrap > kNextVariableNameStub && kReturnTrap < kStubBase + kStubSize);

class Machine {
 public:
  // Refuses (ImageError) an image whose TE header is not at kTeHeaderPlace.
  Machine(const TeImage& image, sim::PeiWorld& world, const EmuOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Calls a guest function with the PI (cdecl) convention and runs it until
  // it returns; nests when called while a service is being served. EmuError
  // when the callee breaks the convention (ESP, callee-saved registers).
  uint32_t CallGuest(uint32_t function, std::initializer_list<uint32_t> args,
                     const std::string& what);
  // The module's entry, and a notify callback the PEI core dispatches.
  EFI_STATUS CallEntry();
  EFI_STATUS CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi);
  // Installs the variable PPI, dispatching the notifications waiting for it.
  EFI_STATUS InstallVariablePpi() { return pei_.InstallVariablePpi(); }

  uint64_t Instructions() const { return instructions_; }
  uint32_t StackHighWater() const;  // bytes of the stack ever written

 private:
  using Ram = GuestMemory::Ram;
  struct MmioGap {
    Machine* machine;
    uint32_t base;
  };

  void Check(uc_err err, const char* what) const;
  void Release();  // what the destructor frees, also when set-up is refused
  void Setup(const EmuOptions& options);
  void MapMemory();
  void FillFlash();
  // The flat segments: the GDT in the entry-point page and the selectors
  // loaded from it. Per run: an engine used again must call it before each
  // run, since the image may have left other selectors loaded.
  void LoadFlatSegments();
  // After a segment load: EmuError unless every selector is a flat one.
  void CheckFlatSegments(uint32_t eip, const char* instruction);
  // The instruction at an image address, classified before it executes.
  void CheckInstruction(uint32_t address, uint32_t size);
  void AddHooks();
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

  // Hooks.
  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static bool OnBadMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* self);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* self);
  static uint32_t OnIn(uc_engine* uc, uint32_t port, int size, void* self);
  static void OnOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
  static uint64_t OnMmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* gap);
  static void OnMmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* gap);

  const TeImage& image_;
  sim::PeiWorld& world_;
  sim::LowArena& arena_;
  sim::BoardModel& board_;
  sim::PeiCore& core_;
  uint64_t limit_;
  uint64_t accessLimit_;

  uc_engine* uc_ = nullptr;
  uint8_t* flashHost_ = nullptr;             // kFlashSize bytes from kFlashVolumeBase
  uint32_t imageStart_ = 0, imageSize_ = 0;  // the image's bytes in the flash
  uint8_t* stackHost_ = nullptr;
  uint8_t* stubHost_ = nullptr;
  GuestMemory memory_;
  sim::PeiInterface pei_;
  std::vector<std::unique_ptr<MmioGap>> gaps_;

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
  std::optional<std::string> hookError_;
};

}  // namespace emu
