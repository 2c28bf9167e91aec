// Boots the host build of the module on a board model and a PEI core model:
// native services table, IDT convention, variable PPI. The emulator runner
// offers the same Run interface for the TE image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "PeiCore.h"
#include "PiPei.h"
#include "ProcessorPrimitives.h"

namespace sim {

struct Scenario {
  BoardConfig board = DefaultBoardConfig();
  PeiConfig pei = DefaultPeiConfig();
  size_t traceLimit = kDefaultTraceLimit;  // entries of the board's trace
};

struct RunResult {
  EFI_STATUS entryStatus = 0;
  bool callbackRan = false;
  std::optional<EFI_STATUS> callbackStatus;
  std::vector<TraceEntry> trace;  // module's accesses, in order
  LpcState lpc;
  std::optional<LpcState> secondaryLpc;
  uint8_t superIoChip23 = 0;
  std::map<uint8_t, SuperIoLdnState> superIoLdns;
  std::array<uint8_t, 256> boardController;
  std::optional<std::array<uint8_t, 56>> trackingTable;  // payload of the tracking HOB
  std::vector<ServiceCall> calls;
  // Emulator only.
  std::optional<uint64_t> instructions;
  std::optional<uint32_t> stackBytes;
};

using ModuleEntry = EFI_STATUS (*)(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**);

// What a boot runs against, in either build: the arena, the board and the PEI
// core of one scenario, and the results they hold afterwards.
class PeiWorld {
 public:
  // The arena lies where the host puts it below 4 GiB, or at a fixed guest
  // base (the emulator's).
  explicit PeiWorld(const Scenario& scenario, std::optional<uint32_t> arenaGuestBase = {});
  PeiWorld(const PeiWorld&) = delete;
  PeiWorld& operator=(const PeiWorld&) = delete;
  LowArena& arena() { return arena_; }
  BoardModel& board() { return board_; }
  PeiCore& core() { return core_; }
  RunResult Results(EFI_STATUS entryStatus) const;  // state and trace after a run
  // The bound the boot passed (trace, notification nesting, service calls),
  // in words; "" within bounds.
  std::string BoundPassed() const;

 private:
  LowArena arena_;
  BoardModel board_;
  PeiCore core_;
};

// Host environment that tests use directly: a PeiWorld whose core it
// presents through a native services table found via the IDT.
// While it lives, its board is the active board and its IDT the host IDTR.
class HostPei : public PeiWorld {
 public:
  explicit HostPei(const Scenario& scenario);
  ~HostPei();
  uint32_t IdtBase() const { return idtBase_; }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* VariablePpi() const;
  const EFI_PEI_SERVICES** services() const;  // the PeiServices value
  void InstallVariablePpi();                  // dispatches pending notifications
  EFI_STATUS CallEntry(ModuleEntry entry);
  RunResult Collect() const { return Results(entryStatus_); }

 private:
  uint32_t servicesCell_ = 0;  // 32-bit address of the EFI_PEI_SERVICES* cell
  uint32_t idtBase_ = 0;
  uint32_t variablePpi_ = 0;         // EFI_PEI_READ_ONLY_VARIABLE2_PPI
  uint32_t variableDescriptor_ = 0;  // its EFI_PEI_PPI_DESCRIPTOR
  uint32_t fileHandle_ = 0;
  EFI_STATUS entryStatus_ = 0;
  BoardModel* previousBoard_ = nullptr;
  IDT_REGISTER previousIdtr_{};
};

// The whole boot: variable PPI before the entry when asked, the entry, then
// the variable PPI after it. A boot past a bound still returns; the caller
// asks BoundPassed() of the world (RunHostBounded does).
RunResult RunHost(const Scenario& scenario, ModuleEntry entry);
// Same, and the bound it passed ("" within bounds) in *bound.
RunResult RunHostBounded(const Scenario& scenario, ModuleEntry entry, std::string* bound);

}  // namespace sim
