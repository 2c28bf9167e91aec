// The host adapter of the PEI interface: a native EFI_PEI_SERVICES table in
// low memory, reached the IA-32 way through the IDT, whose members are
// trampolines into the shared service rules; and the whole host boot, RunHost.
#include "HostRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "HostPrimitives.h"

namespace sim {

namespace {

constexpr size_t kArenaSlack = 64 * 1024;  // the tables, the variable PPI, the file handle
constexpr size_t kMinArena = 1 << 17;
// The payload starts right after the GUID HOB header. With a 24-byte header and a 56-byte table,
// the whole HOB needs at least 80 bytes.
constexpr uint32_t kTrackingPayload = sizeof(EFI_HOB_GUID_TYPE);
constexpr uint32_t kTrackingHobLength = kTrackingPayload + sizeof(RangeTrackingTable);

template <typename T>
T* At(uint64_t address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

template <typename T>
uint64_t AddressOf(const T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// The runner whose table (or PPI) this is: the owner word that follows it.
HostPei& OwnerAfter(const void* table, uint32_t offset) {
  HostPei* owner = nullptr;
  // The word holds the address of a HostPei, not of its PeiWorld base, and must be read back as
  // the same type. Copying the bytes avoids assuming anything about the alignment of the place
  // behind the table.
  std::memcpy(&owner, static_cast<const uint8_t*>(table) + offset, sizeof owner);
  return *owner;
}

// The trampolines are plain functions without state, so the runner has to be found from the
// caller's argument: services points to a cell, the cell to the table, and the owner word follows
// the table. Both pointers are tested before they are followed.
PeiInterface& Served(const EFI_PEI_SERVICES** services, const char* service) {
  if (services == nullptr || *services == nullptr)
    Stop(std::string("PEI service ") + service + " called with a NULL PeiServices");
  HostPei& owner = OwnerAfter(*services, sizeof(EFI_PEI_SERVICES));
  owner.Pei().CheckServices(AddressOf(services), service);
  return owner.Pei();
}

PeiInterface& ServedPpi(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const char* member) {
  if (self == nullptr) Stop(std::string(member) + " called with a NULL This");
  HostPei& owner = OwnerAfter(self, sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI));
  owner.Pei().CheckVariablePpi(AddressOf(self), member);
  return owner.Pei();
}

// Members the module has no business calling: each stops the run naming itself.
template <uint32_t Member>
void UnusedMember() {
  Stop(PeiInterface::NotServed(Member));
}

// Instantiates one stopping function per member number, so that each table slot has a function
// that knows its own number and can name itself in the message.
template <uint32_t... Member>
constexpr std::array<void (*)(), sizeof...(Member)> UnusedTable(
    std::integer_sequence<uint32_t, Member...>) {
  return {&UnusedMember<Member>...};
}
constexpr auto kUnused = UnusedTable(std::make_integer_sequence<uint32_t, kPeiMemberCount>());

// The rules behind a caller's first argument, checked.
PeiInterface& Owner(const EFI_PEI_SERVICES** services, uint32_t member) {
  return Served(services, MemberName(member));
}
PeiInterface& Owner(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, uint32_t member) {
  return ServedPpi(self, MemberName(member));
}

// Overload resolution prefers this form for pointers, which become addresses; the form below
// widens plain integers. Together they bring the arguments of a native call into the uniform
// 64-bit words the rules take.
template <typename T>
uint64_t Word(T* pointer) {
  return AddressOf(pointer);
}
template <typename T>
uint64_t Word(T value) {
  return value;
}

// The native trampoline of a served member: of the PI type the module calls
// it through, one line into the member's rule.
template <typename Row, typename Pi = typename Row::Pi>
struct Trampoline;
// Splits the first argument off the member's function type, since its type selects the Owner
// overload: a services pointer or the variable PPI. Owner checks that argument before the rule
// runs, and the rule receives only the remaining ones.
template <typename Row, typename First, typename... A>
struct Trampoline<Row, EFI_STATUS (*)(First, A...)> {
  static EFI_STATUS Call(First self, A... arguments) {
    return Row::Serve(Owner(self, Row::kMember), {Word(arguments)...});
  }
};

// The native members behind the tables.
PeiEntryPoints NativeEntryPoints() {
  PeiEntryPoints e;
  // Every slot gets its stopping function first and the served members then overwrite theirs; in
  // the opposite order the served ones would be lost.
  for (uint32_t member = 0; member < kPeiMemberCount; ++member)
    e.At(member) = reinterpret_cast<uintptr_t>(kUnused[member]);
  ServedMembers::ForEach([&e]<typename Row>() {
    e.At(Row::kMember) = reinterpret_cast<uintptr_t>(&Trampoline<Row>::Call);
  });
  return e;
}

// Runs inside the constructor's initializer list, so an arena that is too small throws before the
// board and the core are built.
LowArena& LargeEnoughArena(LowArena& arena, const Scenario& scenario) {
  if (arena.Size() < PeiWorld::ArenaBytes(scenario)) {
    throw std::invalid_argument("the PEI core's memory holds " + std::to_string(arena.Size()) +
                                " bytes; the scenario needs " +
                                std::to_string(PeiWorld::ArenaBytes(scenario)));
  }
  return arena;
}

}  // namespace

size_t PeiWorld::ArenaBytes(const Scenario& scenario) {
  // Rounds up to whole units of 128 KiB: a HOB space of 65536 bytes plus the slack makes exactly
  // one unit, while 65537 bytes needs two, 262144 bytes.
  const size_t want = scenario.pei.hobSpace + kArenaSlack;
  const size_t rounded = (want + kMinArena - 1) / kMinArena * kMinArena;
  return rounded < kMinArena ? kMinArena : rounded;
}

namespace {

// Taken once before the module runs and once for the results. It uses the board's untraced state
// readers, so a snapshot adds no entries to the module's trace.
DeviceState DevicesOf(const BoardModel& board) {
  DeviceState d;
  d.lpc = board.Lpc();
  d.secondaryLpc = board.SecondaryLpc();
  d.superIoChip23 = board.SuperIoChip<hw::superio::ChipLevel>().Raw();
  d.superIoLdns = board.SuperIoLdns();
  for (unsigned t = 0; t < d.targetsEnabled.size(); ++t)
    d.targetsEnabled[t] = board.TargetTakesCycles(t);
  d.espiTargetsPresent = board.Config().espiTargetsPresent;
  d.lpcConfig = board.LpcConfig();
  for (uint32_t i = 0; i < d.boardController.size(); ++i) {
    d.boardController[i] =
        board.BoardControllerReg(static_cast<uint16_t>(hw::boardctl::kFirstPort + i));
  }
  return d;
}

}  // namespace

// Members are initialized in declaration order: the owned arena must exist before the reference is
// bound to it, and the core is built on that reference. The other constructor leaves the owned
// arena empty.
PeiWorld::PeiWorld(const Scenario& scenario)
    : ownArena_(std::in_place, ArenaBytes(scenario)),
      arena_(*ownArena_),
      board_(scenario.board),
      core_(scenario.pei, arena_) {
  Prepare(scenario);
}

PeiWorld::PeiWorld(const Scenario& scenario, LowArena& arena)
    : arena_(LargeEnoughArena(arena, scenario)),
      board_(scenario.board),
      core_(scenario.pei, arena_) {
  Prepare(scenario);
}

// Board and core get the same plan, and each acts only on the faults meant for it. This has to
// happen before the module runs, or early accesses would escape the limit and the fault.
void PeiWorld::Prepare(const Scenario& scenario) {
  board_.AccessTrace().SetLimit(scenario.traceLimit);
  board_.PlanFaults(scenario.fault);
  core_.PlanFaults(scenario.fault);
  initial_ = DevicesOf(board_);
}

// Reports only the first reason found: a full trace, then a split access, then the core's own
// bounds.
std::string PeiWorld::BoundPassed() const {
  if (board_.AccessTrace().Full()) {
    return "the trace passed its bound of " + std::to_string(board_.AccessTrace().Limit()) +
           " entries";
  }
  if (!board_.SplitAccessMade().empty()) return board_.SplitAccessMade();
  return core_.BoundPassed();
}

uint8_t* HostMemory::Bytes(uint64_t address, uint64_t length, bool, const std::string& what) {
  // The sum is smaller than the start exactly when it wraps: 0xFFFFFFFFFFFFFFF0 plus 0x20 gives
  // 0x10. A zero length passes even at address 0, so the pointer returned for it must not be read.
  if (length != 0 && (address == 0 || address + length < address)) {
    Fail(what + ": " + std::to_string(length) + " bytes at " + std::to_string(address) +
         " are not the module's memory");
  }
  return At<uint8_t>(address);
}

void HostMemory::Fail(const std::string& message) { Stop(message); }

// The base is complete before pei_ is built, so Core() is usable here. The address of this object
// is what the trampolines later find as their owner, which ties the tables to this very object.
HostPei::HostPei(const Scenario& scenario)
    : PeiWorld(scenario), pei_(Core(), memory_, NativeEntryPoints(), AddressOf(this)) {
  Activate();
}

HostPei::HostPei(const Scenario& scenario, LowArena& arena)
    : PeiWorld(scenario, arena), pei_(Core(), memory_, NativeEntryPoints(), AddressOf(this)) {
  Activate();
}

void HostPei::Activate() {
  // Lets the core call a notification as native code. The lambda captures this object, so the core
  // must not dispatch once the object is gone.
  Core().SetNotifyInvoker([this](uint64_t notify, uint64_t descriptor, uint64_t ppi) {
    auto* fn = reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(static_cast<uintptr_t>(notify));
    return fn(const_cast<EFI_PEI_SERVICES**>(this->Services()),
              At<EFI_PEI_NOTIFY_DESCRIPTOR>(descriptor), At<VOID>(ppi));
  });

  // The old register is saved before it is replaced, so that the destructor can put it back.
  previousIdtr_ = HostIdtr();
  SetHostIdtr({static_cast<UINT16>(pei_.Layout().idtLimit), pei_.Layout().idtBase});
}

HostPei::~HostPei() {
  // Restores only while the register still points to this object's IDT; a value set by someone
  // else in the meantime stays.
  if (HostIdtr().Base == IdtBase()) SetHostIdtr(previousIdtr_);
}

const EFI_PEI_SERVICES** HostPei::Services() const {
  return At<const EFI_PEI_SERVICES*>(pei_.Layout().servicesCell);
}

const EFI_PEI_READ_ONLY_VARIABLE2_PPI* HostPei::VariablePpi() const {
  return At<const EFI_PEI_READ_ONLY_VARIABLE2_PPI>(pei_.Layout().variablePpi);
}

void HostPei::InstallVariablePpi() { pei_.InstallVariablePpi(); }

EFI_STATUS HostPei::CallEntry(ModuleEntry entry) {
  entryStatus_ = entry(At<VOID>(pei_.Layout().fileHandle), Services());
  return entryStatus_;
}

RunResult PeiWorld::Results(EFI_STATUS entryStatus) const {
  RunResult r;
  r.after = DevicesOf(board_);
  r.entryStatus = entryStatus;
  const auto& results = core_.NotifyResults();
  r.callbackRan = !results.empty();
  // When several notifications ran, only the status of the last one is kept.
  if (!results.empty()) r.callbackStatus = results.back();
  r.trace = board_.AccessTrace().Entries();
  r.before = initial_;
  if (const auto hob = core_.FindGuidHob(kRangeTrackingHobGuid)) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, arena_.Ptr(*hob), sizeof header);
    // The table is copied only if both the HOB's stated length and the arena cover header and
    // payload; otherwise trackingTable stays empty, as it does when there is no such HOB.
    if (header.HobLength >= kTrackingHobLength && arena_.Contains(*hob, kTrackingHobLength)) {
      RangeTrackingTable table;
      std::memcpy(table.data(), arena_.Ptr(*hob + kTrackingPayload), table.size());
      r.trackingTable = table;
    }
  }
  r.calls = core_.Calls();
  // A plan names either accesses or services, so at most one of the two counts is nonzero and the
  // sum is that count.
  r.fault = {board_.Faults().injected + core_.Faults().injected,
             board_.Faults().boundHit || core_.Faults().boundHit};
  r.hobListProblem = core_.ListProblem();
  return r;
}

RunResult HostRunner::Run(const Scenario& scenario, ModuleEntry entry, std::string* bound) {
  // A larger arena from an earlier boot is reused after a reset. Otherwise the old one is released
  // before the new one is made, so the two never exist together.
  if (arena_ && arena_->Size() >= PeiWorld::ArenaBytes(scenario)) {
    arena_->Reset();
  } else {
    arena_.reset();
    arena_.emplace(PeiWorld::ArenaBytes(scenario));
  }
  HostPei host(scenario, *arena_);
  // The PPI is installed on one side of the entry or, for any other setting, not at all. After the
  // entry, the installation dispatches the notifications the module registered there.
  if (scenario.pei.variablePpi == VariablePpiWhen::BeforeEntry) host.InstallVariablePpi();
  host.CallEntry(entry);
  if (scenario.pei.variablePpi == VariablePpiWhen::AfterEntry) host.InstallVariablePpi();
  if (bound != nullptr) *bound = host.BoundPassed();
  return host.Collect();
}

RunResult RunHostBounded(const Scenario& scenario, ModuleEntry entry, std::string* bound) {
  // The temporary runner and its arena end with this statement; the result is returned by value
  // and does not depend on them.
  return HostRunner().Run(scenario, entry, bound);
}

RunResult RunHost(const Scenario& scenario, ModuleEntry entry) {
  return RunHostBounded(scenario, entry, nullptr);
}

}  // namespace sim
