// The host adapter of the PEI core model: a native EFI_PEI_SERVICES table in
// low memory, reached the IA-32 way through the IDT, whose members are
// trampolines into the PeiCore; and the whole host boot, RunHost.
#include "HostRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "HostPrimitives.h"

namespace sim {

namespace {

constexpr uint64_t kPeiServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
constexpr uint32_t kPeiServicesRevision = (1u << 16) | 80;
constexpr uint32_t kIdtEntries = 256;
constexpr uint32_t kIdtEntrySize = 8;
constexpr uint32_t kIdtBytes = kIdtEntries * kIdtEntrySize;
constexpr uint32_t kBelowIdt = 16;  // room for the cell's address under the base
constexpr uint32_t kCellBytesBelowBase = 4;
constexpr size_t kMaxNotifyList = 64;
constexpr size_t kMaxPpiList = 64;
constexpr size_t kMaxVariableName = 1024;
constexpr size_t kArenaSlack = 256 * 1024;
constexpr size_t kMinArena = 1 << 20;
constexpr uint32_t kTrackingPayload = sizeof(EFI_HOB_GUID_TYPE);
constexpr uint32_t kTrackingHobLength = kTrackingPayload + 56;

// What the arena holds: the table or the PPI, followed by the owner, so a
// trampoline gets from the pointer it is called with back to its HostPei.
struct ServicesBlock {
  EFI_PEI_SERVICES table;
  HostPei* owner;
};
struct VariableBlock {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi;
  HostPei* owner;
  EFI_GUID guid;
};
static_assert(offsetof(ServicesBlock, table) == 0);
static_assert(offsetof(VariableBlock, ppi) == 0);

template <typename T>
T* At(uint32_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

template <typename T>
uint32_t AddressOf(const T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Members the module has no business calling: each stops the run naming itself.

constexpr size_t kServiceCount = kPeiServiceCount;
static_assert(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + kServiceCount * sizeof(void*));

template <size_t I>
void UnusedService() {
  std::fprintf(stderr, "PEI service %s called: the host PEI core does not provide it\n",
               kPeiServiceNames[I]);
  std::abort();
}

template <size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> UnusedTable(std::index_sequence<I...>) {
  return {&UnusedService<I>...};
}
constexpr auto kUnused = UnusedTable(std::make_index_sequence<kServiceCount>());

void NextVariableNameUnused() {
  std::fprintf(stderr, "EFI_PEI_READ_ONLY_VARIABLE2_PPI.NextVariableName called: not provided\n");
  std::abort();
}

HostPei& Owner(const EFI_PEI_SERVICES** services, const char* service) {
  if (services == nullptr || *services == nullptr) {
    std::fprintf(stderr, "PEI service %s called with a NULL PeiServices\n", service);
    std::abort();
  }
  return *reinterpret_cast<const ServicesBlock*>(*services)->owner;
}

EFI_STATUS NativeInstallPpi(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* list) {
  PeiCore& core = Owner(services, "InstallPpi").core();
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < kMaxPpiList; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR& d = list[i];
    if (d.Guid == nullptr || (d.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    const EFI_STATUS status = core.InstallPpi(*d.Guid, reinterpret_cast<uintptr_t>(&d),
                                              reinterpret_cast<uintptr_t>(d.Ppi));
    if (EFI_ERROR(status) || (d.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return status;
  }
  return EFI_INVALID_PARAMETER;  // no end of list in sight
}

EFI_STATUS NativeLocatePpi(const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINTN instance,
                           EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  PeiCore& core = Owner(services, "LocatePpi").core();
  if (guid == nullptr || ppi == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t d = 0;
  uint64_t p = 0;
  const EFI_STATUS status = core.LocatePpi(*guid, instance, &d, &p);
  if (!EFI_ERROR(status)) {
    if (descriptor != nullptr) *descriptor = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(d);
    *ppi = reinterpret_cast<VOID*>(p);
  }
  return status;
}

// Reads the caller's descriptor list up to TERMINATE_LIST and hands the
// logical entries to the core.
EFI_STATUS NativeNotifyPpi(const EFI_PEI_SERVICES** services,
                           const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  PeiCore& core = Owner(services, "NotifyPpi").core();
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<PeiCore::NotifyEntry> entries;
  for (size_t i = 0; i < kMaxNotifyList; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR& d = list[i];
    if (d.Guid == nullptr || d.Notify == nullptr) return EFI_INVALID_PARAMETER;
    entries.push_back(
        {d.Flags, *d.Guid, reinterpret_cast<uintptr_t>(d.Notify), reinterpret_cast<uintptr_t>(&d)});
    if ((d.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return core.NotifyPpi(entries);
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS NativeGetHobList(const EFI_PEI_SERVICES** services, VOID** hobList) {
  PeiCore& core = Owner(services, "GetHobList").core();
  uint32_t list = 0;
  const EFI_STATUS status = core.GetHobList(hobList != nullptr ? &list : nullptr);
  if (hobList != nullptr && list != 0) *hobList = At<VOID>(list);
  return status;
}

EFI_STATUS NativeCreateHob(const EFI_PEI_SERVICES** services, UINT16 type, UINT16 length,
                           VOID** hob) {
  PeiCore& core = Owner(services, "CreateHob").core();
  uint32_t at = 0;
  const EFI_STATUS status = core.CreateHob(type, length, hob != nullptr ? &at : nullptr);
  if (at != 0) *hob = At<VOID>(at);  // whatever the status says
  return status;
}

EFI_STATUS NativeGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                             const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                             VOID* data) {
  if (self == nullptr) {
    std::fprintf(stderr, "GetVariable called with a NULL This\n");
    std::abort();
  }
  PeiCore& core = reinterpret_cast<const VariableBlock*>(self)->owner->core();
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text;
  for (size_t i = 0; name[i] != 0; ++i) {
    if (i == kMaxVariableName) return EFI_INVALID_PARAMETER;
    text += name[i];
  }
  uint64_t size = dataSize != nullptr ? *dataSize : 0;
  const EFI_STATUS status = core.GetVariable(
      text, *guid, attributes, dataSize != nullptr ? &size : nullptr, static_cast<uint8_t*>(data));
  if (dataSize != nullptr) *dataSize = static_cast<UINTN>(size);
  return status;
}

size_t ArenaSize(const Scenario& scenario) {
  const size_t want = scenario.pei.hobSpace + kArenaSlack;
  const size_t rounded = (want + kMinArena - 1) / kMinArena * kMinArena;
  return rounded < kMinArena ? kMinArena : rounded;
}

}  // namespace

PeiWorld::PeiWorld(const Scenario& scenario, std::optional<uint32_t> arenaGuestBase)
    : arena_(ArenaSize(scenario), arenaGuestBase),
      board_(scenario.board),
      core_(scenario.pei, arena_) {
  board_.trace().SetLimit(scenario.traceLimit);
}

std::string PeiWorld::BoundPassed() const {
  if (board_.trace().Full())
    return "the trace passed its bound of " + std::to_string(board_.trace().Limit()) + " entries";
  return core_.BoundPassed();
}

HostPei::HostPei(const Scenario& scenario) : PeiWorld(scenario) {
  // The services table, every member set; the used ones lead into the core.
  const uint32_t block = arena().Alloc(sizeof(ServicesBlock), 16);
  auto* servicesBlock = At<ServicesBlock>(block);
  servicesBlock->owner = this;
  EFI_PEI_SERVICES& table = servicesBlock->table;
  table.Hdr = {kPeiServicesSignature, kPeiServicesRevision, sizeof(EFI_PEI_SERVICES), 0, 0};
  auto* slots =
      reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(&table) + sizeof(EFI_TABLE_HEADER));
  for (size_t i = 0; i < kServiceCount; ++i) slots[i] = reinterpret_cast<void*>(kUnused[i]);
  table.InstallPpi = NativeInstallPpi;
  table.LocatePpi = NativeLocatePpi;
  table.NotifyPpi = NativeNotifyPpi;
  table.GetHobList = NativeGetHobList;
  table.CreateHob = NativeCreateHob;

  // The cell holding the table pointer; its address is the PeiServices value.
  servicesCell_ = arena().Alloc(sizeof(EFI_PEI_SERVICES*), 8);
  *At<const EFI_PEI_SERVICES*>(servicesCell_) = &table;

  // The IDT, with the cell's 32-bit address in the four bytes below its base.
  idtBase_ = arena().Alloc(kBelowIdt + kIdtBytes, 16) + kBelowIdt;
  const uint32_t cell = servicesCell_;
  std::memcpy(arena().Ptr(idtBase_ - kCellBytesBelowBase), &cell, sizeof cell);

  // The variable PPI and its descriptor, installed when the scenario says.
  variablePpi_ = arena().Alloc(sizeof(VariableBlock), 16);
  auto* variable = At<VariableBlock>(variablePpi_);
  variable->ppi.GetVariable = NativeGetVariable;
  variable->ppi.NextVariableName = reinterpret_cast<EFI_PEI_GET_NEXT_VARIABLE_NAME2>(
      reinterpret_cast<void*>(NextVariableNameUnused));
  variable->owner = this;
  variable->guid = kEfiPeiReadOnlyVariable2PpiGuid;
  variableDescriptor_ = arena().Alloc(sizeof(EFI_PEI_PPI_DESCRIPTOR), 8);
  *At<EFI_PEI_PPI_DESCRIPTOR>(variableDescriptor_) = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &variable->guid,
      &variable->ppi};
  fileHandle_ = arena().Alloc(16, 8);

  core().SetNotifyInvoker([this](uint64_t notify, uint64_t descriptor, uint64_t ppi) {
    auto* fn = reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(static_cast<uintptr_t>(notify));
    return fn(const_cast<EFI_PEI_SERVICES**>(this->services()),
              reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(static_cast<uintptr_t>(descriptor)),
              reinterpret_cast<VOID*>(static_cast<uintptr_t>(ppi)));
  });

  previousBoard_ = ActiveBoard();
  previousIdtr_ = HostIdtr();
  SetActiveBoard(&board());
  SetHostIdtr({static_cast<UINT16>(kIdtBytes - 1), idtBase_});
}

HostPei::~HostPei() {
  if (ActiveBoard() == &board()) SetActiveBoard(previousBoard_);
  if (HostIdtr().Base == idtBase_) SetHostIdtr(previousIdtr_);
}

const EFI_PEI_SERVICES** HostPei::services() const {
  return At<const EFI_PEI_SERVICES*>(servicesCell_);
}

const EFI_PEI_READ_ONLY_VARIABLE2_PPI* HostPei::VariablePpi() const {
  return &At<VariableBlock>(variablePpi_)->ppi;
}

void HostPei::InstallVariablePpi() {
  (*services())->InstallPpi(services(), At<EFI_PEI_PPI_DESCRIPTOR>(variableDescriptor_));
}

EFI_STATUS HostPei::CallEntry(ModuleEntry entry) {
  entryStatus_ = entry(At<VOID>(fileHandle_), services());
  return entryStatus_;
}

RunResult PeiWorld::Results(EFI_STATUS entryStatus) const {
  RunResult r;
  r.entryStatus = entryStatus;
  const auto& results = core_.NotifyResults();
  r.callbackRan = !results.empty();
  if (!results.empty()) r.callbackStatus = results.back();
  r.trace = board_.trace().Entries();
  r.lpc = board_.Lpc();
  r.secondaryLpc = board_.SecondaryLpc();
  r.superIoChip23 = board_.SuperIoChipReg(0x23);
  r.superIoLdns = board_.SuperIoLdns();
  for (uint32_t i = 0; i < r.boardController.size(); ++i) {
    r.boardController[i] = board_.BoardControllerReg(static_cast<uint16_t>(0xE300 + i));
  }
  if (const auto hob = core_.FindGuidHob(kRangeTrackingHobGuid)) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, arena_.Ptr(*hob), sizeof header);
    if (header.HobLength >= kTrackingHobLength && arena_.Contains(*hob, kTrackingHobLength)) {
      std::array<uint8_t, 56> table;
      std::memcpy(table.data(), arena_.Ptr(*hob + kTrackingPayload), table.size());
      r.trackingTable = table;
    }
  }
  r.calls = core_.Calls();
  return r;
}

RunResult RunHostBounded(const Scenario& scenario, ModuleEntry entry, std::string* bound) {
  HostPei host(scenario);
  if (scenario.pei.variablePpi == VariablePpiWhen::BeforeEntry) host.InstallVariablePpi();
  host.CallEntry(entry);
  if (scenario.pei.variablePpi == VariablePpiWhen::AfterEntry) host.InstallVariablePpi();
  if (bound != nullptr) *bound = host.BoundPassed();
  return host.Collect();
}

RunResult RunHost(const Scenario& scenario, ModuleEntry entry) {
  return RunHostBounded(scenario, entry, nullptr);
}

}  // namespace sim
