// The PEI services as the module sees them, written once for both builds:
// the tables laid out in the PEI core's memory, and the rules of each service
// (argument checks, descriptor walks, out-parameters, GetVariable) in front
// of the PeiCore model. What differs between the host build and the emulated
// image is only how the caller's memory is reached and how wide its pointers
// are; each runner supplies that as a CallerMemory, and calls these rules from
// its own thunks (native trampolines, or the emulator's entry-point page).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "EfiBase.h"
#include "HexText.h"
#include "LowArena.h"
#include "PeiCore.h"
#include "PiPei.h"

namespace sim {

inline constexpr uint64_t kPeiServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
// PI 1.8: major revision in the high half, minor in the low.
inline constexpr uint32_t kPeiServicesRevision = (1u << 16) | 80;

// Members of the PEI services table after its header, in PI order.
inline constexpr const char* kPeiServiceNames[] = {"InstallPpi",
                                                   "ReInstallPpi",
                                                   "LocatePpi",
                                                   "NotifyPpi",
                                                   "GetBootMode",
                                                   "SetBootMode",
                                                   "GetHobList",
                                                   "CreateHob",
                                                   "FfsFindNextVolume",
                                                   "FfsFindNextFile",
                                                   "FfsFindSectionData",
                                                   "InstallPeiMemory",
                                                   "AllocatePages",
                                                   "AllocatePool",
                                                   "CopyMem",
                                                   "SetMem",
                                                   "ReportStatusCode",
                                                   "ResetSystem",
                                                   "CpuIo",
                                                   "PciCfg",
                                                   "FfsFindFileByName",
                                                   "FfsGetFileInfo",
                                                   "FfsGetVolumeInfo",
                                                   "RegisterForShadow",
                                                   "FindSectionData3",
                                                   "FfsGetFileInfo2",
                                                   "ResetSystem2",
                                                   "FreePages"};
inline constexpr size_t kPeiServiceCount = sizeof kPeiServiceNames / sizeof kPeiServiceNames[0];

// Members of the variable PPI, in PI order.
inline constexpr const char* kVariablePpiNames[] = {"GetVariable", "NextVariableName"};
inline constexpr size_t kVariablePpiCount = sizeof kVariablePpiNames / sizeof kVariablePpiNames[0];

// Each member the module can find in the tables, by one number: its
// position in the services table, or after the table's last, its position in
// the variable PPI.
inline constexpr uint32_t kPeiMemberCount = kPeiServiceCount + kVariablePpiCount;
inline constexpr uint32_t kGetVariableMember = kPeiServiceCount + 0;
inline constexpr uint32_t kNextVariableNameMember = kPeiServiceCount + 1;

// Never defined nor constant: ServicePosition reaches it only for a name the
// table does not have, which then does not compile.
uint32_t NoSuchServicesTableMember();

// The position of the services table member `name`.
consteval uint32_t ServicePosition(std::string_view name) {
  for (uint32_t i = 0; i < kPeiServiceCount; ++i)
    if (name == kPeiServiceNames[i]) return i;
  return NoSuchServicesTableMember();
}

constexpr bool InVariablePpi(uint32_t member) { return member >= kPeiServiceCount; }

namespace served {

// Converts to any type, or with `Only` to Pi alone: a table brace-initialised
// with these builds only when the member in Only's place has type Pi.
template <bool Only, typename Pi>
struct SlotFiller {
  template <typename T>
  requires(!Only || std::is_same_v<T, Pi>) constexpr operator T() const { return T{}; }
};

// Whether the member of Table at `place` (its first member at 0, and
// `places` members tried) has type Pi.
template <typename Table, size_t Places, size_t Place, typename Pi>
constexpr bool PlaceHasType() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return requires { Table{SlotFiller<I == Place, Pi>{}...}; };
  }
  (std::make_index_sequence<Places>());
}

}  // namespace served

// Whether Pi is the type of `member` in its table: the services table has
// its header first, the variable PPI only its members.
template <uint32_t Member, typename Pi>
constexpr bool IsTypeOfMember() {
  if constexpr (InVariablePpi(Member)) {
    return served::PlaceHasType<EFI_PEI_READ_ONLY_VARIABLE2_PPI, kVariablePpiCount,
                                Member - kPeiServiceCount, Pi>();
  } else {
    return served::PlaceHasType<EFI_PEI_SERVICES, 1 + kPeiServiceCount, 1 + Member, Pi>();
  }
}
static_assert(IsTypeOfMember<ServicePosition("InstallPpi"), EFI_PEI_INSTALL_PPI>() &&
              !IsTypeOfMember<ServicePosition("InstallPpi"), EFI_PEI_NOTIFY_PPI>() &&
              IsTypeOfMember<kNextVariableNameMember, EFI_PEI_GET_NEXT_VARIABLE_NAME2>());

// The member's name as messages give it ("LocatePpi", "GetVariable").
const char* MemberName(uint32_t member);

// The caller's memory: the module's own in the host build, the guest's in the
// emulator. Addresses are the caller's.
class CallerMemory {
 public:
  virtual ~CallerMemory() = default;
  // Width of the caller's pointers and UINTN: 4 (IA-32) or 8 (the host).
  virtual uint32_t PointerBytes() const = 0;
  // Host bytes of [address, address + length), readable and, when `write`,
  // writable. A range the caller cannot use ends the run with a message that
  // starts with `what` (Fail); a zero length gives a pointer never used.
  virtual uint8_t* Bytes(uint64_t address, uint64_t length, bool write,
                         const std::string& what) = 0;
  // Ends the run with `message`: a broken calling contract.
  [[noreturn]] virtual void Fail(const std::string& message) = 0;
};

// Caller addresses of the functions behind the tables: one per services
// table member, and one per variable PPI member. CpuIo and PciCfg are PPI
// pointers, not functions; there are no such PPIs, and the table holds NULL.
struct PeiEntryPoints {
  std::array<uint64_t, kPeiServiceCount> services{};
  std::array<uint64_t, kVariablePpiCount> variablePpi{};
  // The address behind `member` (below kPeiMemberCount).
  uint64_t& At(uint32_t member);
};

// Where the tables lie in the PEI core's memory (32-bit addresses).
struct PeiLayout {
  uint32_t servicesTable = 0;  // EFI_PEI_SERVICES, then the owner word
  uint32_t servicesCell = 0;   // holds the table's address: the PeiServices value
  uint32_t idtBase = 0;        // the cell's address lies in the 4 bytes below
  uint32_t idtLimit = 0;
  uint32_t variablePpi = 0;  // EFI_PEI_READ_ONLY_VARIABLE2_PPI, then the owner word
  uint32_t variableGuid = 0;
  uint32_t variableDescriptor = 0;  // EFI_PEI_PPI_DESCRIPTOR of the variable PPI
  uint32_t fileHandle = 0;          // handed to the entry, unused by the module
};

class PeiInterface {
 public:
  // Lays the tables out in the arena for a caller of memory.PointerBytes()
  // wide pointers: the services table (members from `entries`) and the
  // variable PPI, each followed by `owner` in one pointer-wide word (at the
  // table's or the PPI's own size), so that a thunk called with either can
  // find its runner again.
  PeiInterface(PeiCore& core, CallerMemory& memory, const PeiEntryPoints& entries, uint64_t owner);
  PeiInterface(const PeiInterface&) = delete;
  PeiInterface& operator=(const PeiInterface&) = delete;

  const PeiLayout& Layout() const { return layout_; }

  // The PeiServices value a service was called with must be the services
  // cell, and This of a variable PPI call the PPI: otherwise Fail, naming
  // `service`.
  void CheckServices(uint64_t services, const char* service);
  void CheckVariablePpi(uint64_t self, const char* member);

  // The services, arguments as the caller passed them (addresses in its
  // memory). Each returns the status the module sees; a service whose
  // arguments the caller cannot have meant (memory it cannot reach) ends the
  // run through CallerMemory.
  //
  // InstallPpi: installs each descriptor of the list up to TERMINATE_LIST, at
  // most kMaxDescriptors.
  //   EFI_SUCCESS            every descriptor installed
  //   EFI_INVALID_PARAMETER  a NULL list, a descriptor without Guid or
  //                          without the PPI flag, or no end within
  //                          kMaxDescriptors; the descriptors before it stay
  //                          installed
  //   other errors           the core's, for the descriptor it refused
  EFI_STATUS InstallPpi(uint64_t list);
  // LocatePpi: the core's search, for the caller's GUID.
  //   EFI_SUCCESS            found; Ppi (and PpiDescriptor when not NULL)
  //                          written
  //   EFI_INVALID_PARAMETER  a NULL Guid or Ppi; nothing read
  //   other errors           the core's (EFI_NOT_FOUND); nothing written
  EFI_STATUS LocatePpi(uint64_t guid, uint64_t instance, uint64_t descriptor, uint64_t ppi);
  // NotifyPpi: reads the list up to TERMINATE_LIST and registers it; a
  // notification for an installed PPI runs at once, inside this call.
  //   EFI_SUCCESS            registered (and dispatched where due)
  //   EFI_INVALID_PARAMETER  a NULL list, a NULL Guid or Notify, or no end;
  //                          nothing registered
  //   other errors           the core's
  EFI_STATUS NotifyPpi(uint64_t list);
  // GetHobList: the core's answer (PeiCore::GetHobList); the list it hands
  // back is written at HobList whatever the status.
  //   EFI_SUCCESS            the list's head written back
  //   EFI_NOT_FOUND          failed by the scenario; the lone end HOB written
  //                          back
  //   EFI_INVALID_PARAMETER  a NULL HobList; nothing written
  //   other errors           a fault plan's; nothing written
  EFI_STATUS GetHobList(uint64_t hobList);
  // CreateHob: the core's answer (PeiCore::CreateHob) for the low 16 bits of
  // Type and Length; the HOB it creates is written at Hob whatever the
  // status.
  //   EFI_SUCCESS            created; the HOB written back
  //   EFI_INVALID_PARAMETER  a NULL Hob, or a length below the header or
  //                          above 0xFFF8; nothing written
  //   EFI_OUT_OF_RESOURCES   failed by the scenario, or no room; nothing
  //                          written
  //   other statuses         the scenario's createHobStatus, the HOB created
  //                          and written back; or a fault plan's, nothing
  //                          written
  EFI_STATUS CreateHob(uint64_t type, uint64_t length, uint64_t hob);
  // GetVariable (after CheckVariablePpi): the data buffer must be the
  // caller's writable memory for the whole DataSize before anything is read
  // into it.
  //   EFI_SUCCESS            the core's; DataSize and (when given) Attributes
  //                          written back
  //   EFI_BUFFER_TOO_SMALL   the core's; DataSize written back (the size
  //                          needed), nothing else
  //   EFI_INVALID_PARAMETER  a NULL name or GUID, or a name past
  //                          kMaxNameChars; or the core's, for a NULL
  //                          DataSize or Data; nothing written
  //   EFI_NOT_FOUND          the core's; nothing written
  // Precondition: CheckVariablePpi accepted This.
  EFI_STATUS GetVariable(uint64_t name, uint64_t guid, uint64_t attributes, uint64_t dataSize,
                         uint64_t data);
  // Installs the variable PPI through its descriptor, as a PEIM would.
  EFI_STATUS InstallVariablePpi() { return InstallPpi(layout_.variableDescriptor); }

  // The message a runner gives when the module calls a member that is not
  // served here (no row of ServedMembers).
  static std::string NotServed(uint32_t member);

  static constexpr uint32_t kMaxDescriptors = 64;
  static constexpr uint32_t kMaxNameChars = 1024;

 private:
  struct Descriptor {
    uint64_t address, flags, guid, third;  // third: Ppi or Notify
  };
  // Entry `index` of a descriptor list; `third` names its last member.
  Descriptor ReadDescriptor(uint64_t list, uint32_t index, const char* service, const char* third);
  uint64_t ReadWord(uint64_t address, uint32_t bytes, const std::string& what);
  void WriteWord(uint64_t address, uint32_t bytes, uint64_t value, const std::string& what);
  uint64_t ReadPointer(uint64_t address, const std::string& what);
  void WritePointer(uint64_t address, uint64_t value, const std::string& what);
  EFI_GUID ReadGuid(uint64_t address, const std::string& what);

  PeiCore& core_;
  CallerMemory& memory_;
  uint32_t pointerBytes_;
  PeiLayout layout_;
};

namespace served {

// Arguments of a function or a PeiInterface rule.
template <typename F>
struct Arguments;
template <typename... A>
struct Arguments<EFI_STATUS (*)(A...)> {
  static constexpr uint32_t kCount = sizeof...(A);
  template <uint32_t I>
  using At = std::tuple_element_t<I, std::tuple<A...>>;
};
template <typename... A>
struct Arguments<EFI_STATUS (PeiInterface::*)(A...)> {
  static constexpr uint32_t kCount = sizeof...(A);
};

}  // namespace served

// One served member: which member it is, the PI type the module calls it
// through (its arguments after PeiServices or This are the member's arity),
// and the PeiInterface rule that serves it, taking those arguments in order.
template <uint32_t Member, typename PiFunction, auto Rule>
struct ServedMember {
  static constexpr uint32_t kMember = Member;
  using Pi = PiFunction;
  static constexpr uint32_t kArity = served::Arguments<PiFunction>::kCount - 1;
  using First = typename served::Arguments<PiFunction>::template At<0>;
  static_assert(served::Arguments<decltype(Rule)>::kCount == kArity,
                "the rule takes the member's arguments after the first");
  static_assert(IsTypeOfMember<Member, PiFunction>(),
                "a row's PI type is the type of its member in the table");
  static_assert(std::is_same_v<First, const EFI_PEI_READ_ONLY_VARIABLE2_PPI*> ==
                    InVariablePpi(Member),
                "a services table member takes PeiServices first, a PPI member This");

  // Runs the rule on the caller's arguments after the first.
  static EFI_STATUS Serve(PeiInterface& pei, const std::array<uint64_t, kArity>& args) {
    return Apply(pei, args, std::make_index_sequence<kArity>());
  }

 private:
  template <size_t... I>
  static EFI_STATUS Apply(PeiInterface& pei, const std::array<uint64_t, kArity>& args,
                          std::index_sequence<I...>) {
    return (pei.*Rule)(args[I]...);
  }
};

template <typename... Rows>
struct ServedTable {
  // Calls visit.template operator()<Row>() with the row that serves
  // `member`; false when none does.
  template <typename Visit>
  static bool Find(uint32_t member, Visit&& visit) {
    return ((Rows::kMember == member && (visit.template operator()<Rows>(), true)) || ...);
  }
  template <typename Each>
  static void ForEach(Each&& each) {
    (each.template operator()<Rows>(), ...);
  }
};

// The members the PEI core model serves, one row each; both builds follow
// it (the host's native trampolines and the emulator's dispatch). Every
// other member ends the run, naming itself.
using ServedMembers = ServedTable<
    ServedMember<ServicePosition("InstallPpi"), EFI_PEI_INSTALL_PPI, &PeiInterface::InstallPpi>,
    ServedMember<ServicePosition("LocatePpi"), EFI_PEI_LOCATE_PPI, &PeiInterface::LocatePpi>,
    ServedMember<ServicePosition("NotifyPpi"), EFI_PEI_NOTIFY_PPI, &PeiInterface::NotifyPpi>,
    ServedMember<ServicePosition("GetHobList"), EFI_PEI_GET_HOB_LIST, &PeiInterface::GetHobList>,
    ServedMember<ServicePosition("CreateHob"), EFI_PEI_CREATE_HOB, &PeiInterface::CreateHob>,
    ServedMember<kGetVariableMember, EFI_PEI_GET_VARIABLE2, &PeiInterface::GetVariable>>;

// A caller's value with at least 8 digits (wider ones in full), as every
// message about a PEI call writes it; the emulator's messages use it too.
inline std::string Hex(uint64_t value) { return biop::Hex(value, 8); }

}  // namespace sim
