// The emulated IA-32 machine: memory layout, hooks, the driver loop that
// serves PEI core entry points outside uc_emu_start, and guest calls.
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
#include "HostRun.h"
#include "LowArena.h"
#include "PeiCore.h"
#include "TeImage.h"

namespace emu {

class Machine {
 public:
  // Refuses (ImageError) an image whose TE header is not at kTeHeaderPlace.
  Machine(const TeImage& image, sim::PeiWorld& world, const EmuOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Calls a guest function with the PI (cdecl) convention and runs it until
  // it returns; nests when called while a service is being served.
  uint32_t CallGuest(uint32_t function, std::initializer_list<uint32_t> args,
                     const std::string& what);
  EFI_STATUS CallEntry();
  EFI_STATUS CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi);
  EFI_STATUS InstallVariablePpi();

  uint64_t Instructions() const { return instructions_; }
  uint32_t StackHighWater() const;
  uint32_t ServicesPointer() const { return servicesCell_; }
  uint32_t VariablePpi() const { return variablePpi_; }

 private:
  struct Ram {
    uint32_t start;
    uint32_t size;
    uint8_t* host;
    uint32_t perms;
    std::string name;
  };
  struct MmioGap {
    Machine* machine;
    uint32_t base;
  };

  void Check(uc_err err, const char* what) const;
  void Release();  // what the destructor frees, also when set-up is refused
  void Setup(const EmuOptions& options);
  void MapMemory();
  void BuildPeiData();
  void RunToTrap();
  void Serve(uint32_t stub);
  [[noreturn]] void Fail(const std::string& message) const;
  void FailInHook(const std::string& message);  // records, stops the CPU

  uint32_t Reg(int reg) const;
  void SetReg(int reg, uint32_t value);
  const Ram* RamAt(uint32_t address, uint32_t length) const;  // any mapped RAM, guard included
  const Ram& UsableRam(uint32_t address, uint32_t length, const std::string& what) const;
  bool EspInStack() const;
  // A hook's access to the board: the stack pointer in its region, one
  // access per instruction and direction, and the trace within its bound.
  bool AdmitAccess(const char* kind, uint32_t address, unsigned size, uint32_t& countInInsn);
  void CheckBoundsInHook();
  std::string BoundPassed() const;  // "" within bounds
  void ReadGuest(uint32_t address, void* out, uint32_t length, const std::string& what) const;
  void WriteGuest(uint32_t address, const void* in, uint32_t length, const std::string& what);
  uint32_t Read32(uint32_t address, const std::string& what) const;
  void Write32(uint32_t address, uint32_t value, const std::string& what);
  EFI_GUID ReadGuid(uint32_t address, const std::string& what) const;
  std::string Where() const;  // " (eip 0x..)"

  // Services.
  EFI_STATUS ServeInstallPpi(uint32_t list);
  EFI_STATUS ServeLocatePpi(uint32_t guid, uint32_t instance, uint32_t descriptor, uint32_t ppi);
  EFI_STATUS ServeNotifyPpi(uint32_t list);
  EFI_STATUS ServeGetHobList(uint32_t hobList);
  EFI_STATUS ServeCreateHob(uint32_t type, uint32_t length, uint32_t hob);
  EFI_STATUS ServeGetVariable(uint32_t name, uint32_t guid, uint32_t attributes, uint32_t dataSize,
                              uint32_t data);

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

  uc_engine* uc_ = nullptr;
  uint8_t* imageHost_ = nullptr;
  uint32_t imageStart_ = 0, imageSize_ = 0;
  uint8_t* stackHost_ = nullptr;
  uint8_t* stubHost_ = nullptr;
  std::vector<Ram> ram_;
  std::vector<std::unique_ptr<MmioGap>> gaps_;

  uint32_t servicesTable_ = 0, servicesCell_ = 0, idtBase_ = 0;
  uint32_t variablePpi_ = 0, variableDescriptor_ = 0, variableGuid_ = 0, fileHandle_ = 0;

  uint64_t instructions_ = 0;
  // Accesses to memory-mapped I/O by the instruction now executing.
  uint32_t mmioReadsInInsn_ = 0, mmioWritesInInsn_ = 0;
  uint32_t firstMmioInInsn_ = 0;
  int depth_ = 0;
  std::optional<uint32_t> pendingStub_;
  std::optional<std::string> hookError_;
};

}  // namespace emu
