// Boots the host build of the module on a board model and a PEI core model:
// native services table, IDT convention, variable PPI. The emulator runner
// offers the same Run interface for the TE image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BoardController.h"
#include "BoardModel.h"
#include "PeiCore.h"
#include "PeiInterface.h"
#include "PiPei.h"
#include "ProcessorPrimitives.h"

namespace sim {

struct Scenario {
  BoardConfig board = DefaultBoardConfig();
  PeiConfig pei = DefaultPeiConfig();
  size_t traceLimit = kDefaultTraceLimit;  // entries of the board's trace
  FaultPlan fault;                         // none unless a fault campaign plants one
};

// The device registers a run reports, as they stand at one moment.
struct DeviceState {
  LpcState lpc{};
  std::optional<LpcState> secondaryLpc;
  uint8_t superIoChip23 = 0;
  std::map<uint8_t, SuperIoLdnState> superIoLdns;
  BoardController::Registers boardController{};  // index = port - hw::boardctl::kFirstPort
  // The targets the bridge sends cycles to (eSPI targets 1..3 enabled); the
  // module only reads this.
  std::array<bool, hw::lpc::kTargets> targetsEnabled = {true, true, true, true};
  // Whether the chipset has eSPI targets 1..3 at all, with their registers
  // from 0x100 of the bridge up; without them those registers are absent.
  bool espiTargetsPresent = true;
  ConfigSpace lpcConfig{};  // the primary bridge's configuration space
};

// A boot's outcome: the device registers as the boot found and left them,
// then what only a run has.
struct RunResult {
  DeviceState before;  // the registers as the boot found them
  DeviceState after;   // the same registers as the boot left them
  EFI_STATUS entryStatus = 0;
  bool callbackRan = false;
  std::optional<EFI_STATUS> callbackStatus;
  std::vector<TraceEntry> trace;                    // module's accesses, in order
  std::optional<RangeTrackingTable> trackingTable;  // payload of the tracking HOB
  std::vector<ServiceCall> calls;
  FaultEffect fault;           // what the scenario's fault plan changed
  std::string hobListProblem;  // "" when the HOB list is well formed (PeiCore::ListProblem)
  // Emulator only.
  std::optional<uint64_t> instructions;
  std::optional<uint32_t> stackBytes;
};

using ModuleEntry = EFI_STATUS (*)(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**);

// What a boot runs against, in either build: the arena, the board and the PEI
// core of one scenario, and the results they hold afterwards.
class PeiWorld {
 public:
  // A new arena where the host puts it below 4 GiB.
  //   std::invalid_argument  the board is refused (BoardModel), or the PEI
  //                          configuration is (PeiCore: initialHobs, hobSpace)
  // A new arena that cannot be mapped aborts the process (LowArena).
  explicit PeiWorld(const Scenario& scenario);
  // On `arena`, reset (LowArena::Reset) and of at least ArenaBytes(scenario),
  // which must outlive the world: the host runner's, reused between boots, or
  // the emulator's, mapped at its fixed guest base. std::invalid_argument
  // when it is too small.
  //   std::invalid_argument  the arena is smaller than ArenaBytes(scenario),
  //                          or as for the constructor above
  PeiWorld(const Scenario& scenario, LowArena& arena);
  // Bytes of PEI core memory a boot of `scenario` needs: its HOB space and
  // the tables, rounded up to whole 128 KiB.
  static size_t ArenaBytes(const Scenario& scenario);
  PeiWorld(const PeiWorld&) = delete;
  PeiWorld& operator=(const PeiWorld&) = delete;
  LowArena& Arena() { return arena_; }
  BoardModel& Board() { return board_; }
  PeiCore& Core() { return core_; }
  RunResult Results(EFI_STATUS entryStatus) const;  // state and trace after a run
  // The bound the boot passed (trace, notification nesting, service calls),
  // in words; "" within bounds.
  std::string BoundPassed() const;

 private:
  // Both constructors' last step: the trace limit, the fault plan, and the
  // registers as the boot will find them.
  void Prepare(const Scenario& scenario);

  std::optional<LowArena> ownArena_;
  LowArena& arena_;
  BoardModel board_;
  PeiCore core_;
  DeviceState initial_;  // the devices before the module touched them
};

// The caller memory of the host build: the module's own address space, with
// host-width pointers. A run it cannot continue stops the process with the
// message on stderr.
class HostMemory : public CallerMemory {
 public:
  uint32_t PointerBytes() const override { return sizeof(void*); }
  // The address itself, which a NULL start (or one that would wrap) fails.
  // A zero-length range is never refused; a failure is Fail's.
  uint8_t* Bytes(uint64_t address, uint64_t length, bool write, const std::string& what) override;
  // Writes the message to stderr and aborts the process: the host build
  // cannot unwind through the module's frames.
  [[noreturn]] void Fail(const std::string& message) override;
};

// Host environment that tests use directly: a PeiWorld whose core it
// presents through a native services table found via the IDT; its members
// are trampolines into the shared PeiInterface.
// While it lives, its board is the active board and its IDT the host IDTR.
class HostPei : public PeiWorld {
 public:
  // Throws what the PeiWorld constructors throw, before anything is active.
  // Precondition: a HostPei made later is gone first (see ScopedActiveBoard).
  explicit HostPei(const Scenario& scenario);
  // On a reset arena of the caller's (see PeiWorld).
  HostPei(const Scenario& scenario, LowArena& arena);
  ~HostPei();
  uint32_t IdtBase() const { return pei_.Layout().idtBase; }
  // The variable PPI as the module finds it, installed or not.
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* VariablePpi() const;
  const EFI_PEI_SERVICES** Services() const;  // the PeiServices value
  // The service rules behind the native table.
  PeiInterface& Pei() { return pei_; }
  // Installs the variable PPI, dispatching the notifications waiting for it.
  void InstallVariablePpi();
  // Calls the module's entry with a file handle and the PeiServices value;
  // returns its status, which Collect() reports. A service the module calls
  // against its contract aborts the process (HostMemory::Fail).
  EFI_STATUS CallEntry(ModuleEntry entry);
  // State and trace so far, with the last entry status.
  RunResult Collect() const { return Results(entryStatus_); }

 private:
  HostMemory memory_;
  PeiInterface pei_;
  void Activate();  // the active board and the IDT are this world's

  EFI_STATUS entryStatus_ = 0;
  ScopedActiveBoard activeBoard_{&Board()};
  IDT_REGISTER previousIdtr_{};
};

// Boots one scenario after another on one arena, reset between boots rather
// than mapped anew: the same results as RunHostBounded, at less cost.
class HostRunner {
 public:
  // As RunHostBounded; the arena is mapped anew when a scenario needs more.
  RunResult Run(const Scenario& scenario, ModuleEntry entry, std::string* bound = nullptr);

 private:
  std::optional<LowArena> arena_;
};

// The whole boot: variable PPI before the entry when asked, the entry, then
// the variable PPI after it. A boot past a bound still returns; the caller
// asks BoundPassed() of the world (RunHostBounded does).
RunResult RunHost(const Scenario& scenario, ModuleEntry entry);
// Same, and the bound it passed ("" within bounds) in *bound.
//   std::invalid_argument  the scenario is refused (see PeiWorld); nothing run
// A module that breaks a service's contract aborts the process with the
// message on stderr.
RunResult RunHostBounded(const Scenario& scenario, ModuleEntry entry, std::string* bound);

}  // namespace sim
