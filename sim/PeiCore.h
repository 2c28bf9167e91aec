// The PEI core model: HOB list, PPI database with notifications, variables.
// It works on logical values; the service rules in front of it (PeiInterface.h)
// present it to the module in either build's memory layout. Addresses of PPIs,
// descriptors and notify functions are opaque handles (host pointers in the
// host build, guest addresses in the emulator).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EfiBase.h"
#include "FaultPlan.h"
#include "LowArena.h"

namespace sim {

// Vendor GUIDs of the option variables and the name of the module's
// tracking HOB, as the platform knows them.
// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 4570B7F1-ADE8-4943-8DC3-406472842384
inline constexpr EFI_GUID kPchSetupVariableGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
// 6DB13816-8905-4917-A3CE-EBCEC2995E53
inline constexpr EFI_GUID kRangeTrackingHobGuid = {
    0x6DB13816, 0x8905, 0x4917, {0xA3, 0xCE, 0xEB, 0xCE, 0xC2, 0x99, 0x5E, 0x53}};
// The tracking HOB's data: four 14-byte range records.
inline constexpr uint32_t kRangeRecordBytes = 14;
inline constexpr uint32_t kRangeRecords = 4;
using RangeTrackingTable = std::array<uint8_t, kRangeRecords * kRangeRecordBytes>;
inline constexpr uint32_t kSetupVariableSize = 3411;
inline constexpr uint32_t kPchSetupVariableSize = 6120;

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);
std::string GuidText(const EFI_GUID& guid);

// A HOB placed in the list before the module runs (after the handoff HOB).
struct InitialHob {
  uint16_t type = 0x0004;     // EFI_HOB_TYPE_GUID_EXTENSION
  EFI_GUID name{};            // used for GUID extension HOBs
  std::vector<uint8_t> body;  // bytes after the header (after the name for GUID HOBs)
};

enum class VariablePpiWhen : uint8_t { AfterEntry, BeforeEntry, Never };

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes = 0x7;
  std::vector<uint8_t> data;
};

// Bounds of what a module may ask of the core in one boot: far above what
// the module needs, low enough that a runaway image cannot exhaust the host.
inline constexpr uint32_t kDefaultNotifyDepth = 8;      // callbacks running inside callbacks
inline constexpr uint32_t kDefaultServiceCalls = 4096;  // service calls and dispatches

struct PeiConfig {
  std::vector<Variable> variables;  // default: "Setup" and "PchSetup" of the default board
  VariablePpiWhen variablePpi = VariablePpiWhen::AfterEntry;
  bool createHobFails = false;
  // Reported by a CreateHob that did create the HOB: a warning, or an error
  // that still hands the HOB back, as a faulty core might.
  EFI_STATUS createHobStatus = EFI_SUCCESS;
  bool notifyPpiFails = false;
  bool getHobListFails = false;  // error status, and a list holding only an end HOB
  std::vector<InitialHob> initialHobs;
  uint32_t hobSpace = 0x10000;  // bytes of the HOB region, handoff and end HOB included
  uint32_t maxNotifyDepth = kDefaultNotifyDepth;
  uint32_t maxServiceCalls = kDefaultServiceCalls;
};

PeiConfig DefaultPeiConfig();

// One call the module made into the core, for ordering checks.
struct ServiceCall {
  std::string
      service;  // "NotifyPpi", "LocatePpi", "GetHobList", "CreateHob", "GetVariable", "Notify"
  EFI_STATUS status;
  std::string detail;  // e.g. the variable name
  bool operator==(const ServiceCall&) const = default;
};

class PeiCore {
 public:
  // Calls a notify function: (notify, descriptor, ppi) -> status.
  using NotifyInvoker =
      std::function<EFI_STATUS(uint64_t notify, uint64_t descriptor, uint64_t ppi)>;

  // Lays out the HOB list in `arena`, which outlives the core.
  //   std::invalid_argument  an initial HOB longer than 0xFFF8, or of the
  //                          handoff or end type; a hobSpace that cannot hold
  //                          the initial list or is not a multiple of 8
  // An arena too small for hobSpace aborts the process (LowArena::Alloc).
  PeiCore(const PeiConfig& config, LowArena& arena);

  // HOB list, kept in the arena (identical bytes in host and emulator).
  uint32_t HobListAddress() const;
  // First GUID extension HOB of that name (its start), walking from the list
  // head within the HOB memory (a HOB running past it ends the walk);
  // untraced and unrecorded, for checking results and the report.
  std::optional<uint32_t> FindGuidHob(const EFI_GUID& name) const;
  // What is wrong with the HOB list as it stands, in words; "" when it is well
  // formed: the handoff HOB first, every HOB of a length that is a multiple
  // of 8 and at least its header, inside the HOB region, up to an end HOB
  // where the handoff HOB says the list ends.
  std::string ListProblem() const;
  // The HOB list, for the GetHobList service.
  //   EFI_SUCCESS            *hobList is the list's head
  //   EFI_NOT_FOUND          the scenario fails it; *hobList a lone end HOB
  //   EFI_INVALID_PARAMETER  hobList is NULL
  // A call the fault plan names returns the plan's status (PlanFaults).
  EFI_STATUS GetHobList(uint32_t* hobList);
  // Appends a HOB of `length` rounded up to 8, header filled, body 0xCC, for
  // the CreateHob service.
  //   createHobStatus        created; *hob set to it (EFI_SUCCESS unless the
  //                          scenario gives another status)
  //   EFI_INVALID_PARAMETER  a NULL hob, or a length below the header or
  //                          above 0xFFF8; nothing created
  //   EFI_OUT_OF_RESOURCES   the scenario fails it, or no room; nothing created
  // A call the fault plan names returns the plan's status (PlanFaults).
  EFI_STATUS CreateHob(uint16_t type, uint16_t length, uint32_t* hob);

  // PPI database. InstallPpi adds the PPI and dispatches the notifications
  // registered so far for its GUID; LocatePpi finds the instance-th PPI of a
  // GUID (from 0) or returns NOT_FOUND, and fills what it is given.
  //   EFI_SUCCESS    InstallPpi always, after the due notifications ran;
  //                  LocatePpi when found (*descriptor, *ppi set when given)
  //   EFI_NOT_FOUND  LocatePpi: no such instance; nothing written
  // Precondition: a notify invoker is set before a notification is due (the
  // process aborts otherwise).
  EFI_STATUS InstallPpi(const EFI_GUID& guid, uint64_t descriptor, uint64_t ppi);
  EFI_STATUS LocatePpi(const EFI_GUID& guid, uint64_t instance, uint64_t* descriptor,
                       uint64_t* ppi);
  struct NotifyEntry {
    uint64_t flags;
    EFI_GUID guid;
    uint64_t notify;
    uint64_t descriptor;
  };
  // Registers the entries (already read from the caller's list); one that is
  // for an installed PPI is dispatched at once, inside this call.
  //   EFI_SUCCESS            registered (and dispatched where due)
  //   EFI_OUT_OF_RESOURCES   the scenario fails it; nothing registered
  //   EFI_INVALID_PARAMETER  an empty list, a last entry without
  //                          TERMINATE_LIST, or an entry of no notify type;
  //                          nothing registered
  // Precondition: as for InstallPpi.
  EFI_STATUS NotifyPpi(const std::vector<NotifyEntry>& list);
  void SetNotifyInvoker(NotifyInvoker invoker) { invoker_ = std::move(invoker); }

  // The variable of that name and GUID, copied into data.
  //   EFI_SUCCESS            copied; *dataSize (and *attributes) set
  //   EFI_NOT_FOUND          no variable of that name and GUID
  //   EFI_BUFFER_TOO_SMALL   *dataSize set to the size needed; nothing copied
  //   EFI_INVALID_PARAMETER  a NULL dataSize, or a NULL data to fill
  // Precondition: data, when not NULL, holds *dataSize bytes.
  EFI_STATUS GetVariable(const std::u16string& name, const EFI_GUID& guid, uint32_t* attributes,
                         uint64_t* dataSize, uint8_t* data);

  // The service faults of `plan`: a call it names returns the plan's status
  // and does nothing else (no out-parameter written, nothing registered or
  // created); it is still recorded in Calls().
  void PlanFaults(const FaultPlan& plan) { faults_.Plan(plan); }
  const FaultEffect& Faults() const { return faults_.Effect(); }

  const std::vector<ServiceCall>& Calls() const { return calls_; }
  const PeiConfig& Config() const { return config_; }
  LowArena& Arena() { return arena_; }

  // Callback results, in order of dispatch.
  const std::vector<EFI_STATUS>& NotifyResults() const { return notifyResults_; }

  // The bound the boot passed, in words ("" while within bounds). A call past
  // a bound is not recorded, and a notification past the nesting bound is
  // not dispatched; the runner ends the boot as soon as it sees this. A call
  // past the call bound is still served, with its usual status.
  const std::string& BoundPassed() const { return boundPassed_; }

 private:
  PeiConfig config_;
  LowArena& arena_;
  NotifyInvoker invoker_;
  std::vector<ServiceCall> calls_;
  std::vector<EFI_STATUS> notifyResults_;
  uint32_t hobList_ = 0;
  uint32_t hobFree_ = 0;
  uint32_t hobLimit_ = 0;
  uint32_t emptyList_ = 0;  // a lone end HOB, handed out when GetHobList fails
  uint32_t notifyDepth_ = 0;
  ServiceFaults faults_;
  std::string boundPassed_;
  void PassBound(std::string what);
  size_t BeginCall(const char* service, std::string detail = {});
  EFI_STATUS EndCall(size_t call, EFI_STATUS status);
  void WriteEndHob(uint32_t at);
  void AppendHob(uint16_t type, uint16_t length);
  void Dispatch(const NotifyEntry& entry, uint64_t ppi);
  struct Ppi {
    EFI_GUID guid;
    uint64_t descriptor;
    uint64_t ppi;
  };
  std::vector<Ppi> ppis_;
  std::vector<NotifyEntry> notifies_;
};

}  // namespace sim
