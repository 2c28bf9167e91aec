// The PEI core model: HOB list, PPI database with notifications, variables.
// It works on logical values; the host adapter (HostPei.h) and the emulator
// each present it to the module in their own memory layout. Addresses of PPIs,
// descriptors and notify functions are opaque handles (host pointers in the
// host build, guest addresses in the emulator).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EfiBase.h"
#include "LowArena.h"

namespace sim {

enum class VariablePpiWhen : uint8_t { AfterEntry, BeforeEntry, Never };

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes = 0x7;
  std::vector<uint8_t> data;
};

struct PeiConfig {
  std::vector<Variable> variables;  // default: "Setup" and "PchSetup" of the default board
  VariablePpiWhen variablePpi = VariablePpiWhen::AfterEntry;
  bool createHobFails = false;
  bool notifyPpiFails = false;
  bool getHobListFails = false;
};

PeiConfig DefaultPeiConfig();

// One call the module made into the core, for ordering checks.
struct ServiceCall {
  std::string service;  // "NotifyPpi", "LocatePpi", "GetHobList", "CreateHob", "GetVariable", "Notify"
  EFI_STATUS status;
  std::string detail;   // e.g. the variable name
};

class PeiCore {
 public:
  // Calls a notify function: (notify, descriptor, ppi) -> status.
  using NotifyInvoker = std::function<EFI_STATUS(uint64_t notify, uint64_t descriptor, uint64_t ppi)>;

  PeiCore(const PeiConfig& config, LowArena& arena);

  // HOB list, kept in the arena (identical bytes in host and emulator).
  uint32_t HobListAddress() const;
  EFI_STATUS GetHobList(uint32_t* hobList);
  EFI_STATUS CreateHob(uint16_t type, uint16_t length, uint32_t* hob);

  // PPI database.
  EFI_STATUS InstallPpi(const EFI_GUID& guid, uint64_t descriptor, uint64_t ppi);
  EFI_STATUS LocatePpi(const EFI_GUID& guid, uint64_t instance, uint64_t* descriptor, uint64_t* ppi);
  struct NotifyEntry {
    uint64_t flags;
    EFI_GUID guid;
    uint64_t notify;
    uint64_t descriptor;
  };
  // Registers the entries (already read from the caller's list); one that is
  // for an installed PPI is dispatched at once, inside this call.
  EFI_STATUS NotifyPpi(const std::vector<NotifyEntry>& list);
  void SetNotifyInvoker(NotifyInvoker invoker) { invoker_ = std::move(invoker); }

  // Variables.
  EFI_STATUS GetVariable(const std::u16string& name, const EFI_GUID& guid, uint32_t* attributes,
                         uint64_t* dataSize, uint8_t* data);

  const std::vector<ServiceCall>& Calls() const { return calls_; }
  const PeiConfig& config() const { return config_; }
  LowArena& arena() { return arena_; }

  // Callback results, in order of dispatch.
  const std::vector<EFI_STATUS>& NotifyResults() const { return notifyResults_; }

 private:
  PeiConfig config_;
  LowArena& arena_;
  NotifyInvoker invoker_;
  std::vector<ServiceCall> calls_;
  std::vector<EFI_STATUS> notifyResults_;
  uint32_t hobList_ = 0;
  uint32_t hobFree_ = 0;
  uint32_t hobLimit_ = 0;
  struct Ppi {
    EFI_GUID guid;
    uint64_t descriptor;
    uint64_t ppi;
  };
  std::vector<Ppi> ppis_;
  std::vector<NotifyEntry> notifies_;
};

}  // namespace sim
