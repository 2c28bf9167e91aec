// The PEI services' rules, once for both builds; see PeiInterface.h.
#include "PeiInterface.h"

#include <cstdio>
#include <cstring>

#include "PiPei.h"

namespace sim {

namespace {

// Lays out a PEI services table, an IDT and a variable PPI in the arena for a caller with 4- or
// 8-byte pointers, then serves the calls made through them. The constructor must run first,
// because the checks compare a call's first argument with the addresses it laid out. Each service
// refuses bad arguments, reads its inputs through CallerMemory, asks the PeiCore model using
// 64-bit locals, and writes results back at the caller's width. Memory the caller cannot use ends
// the run inside CallerMemory rather than giving a status.
constexpr uint32_t kTableHeaderBytes = sizeof(EFI_TABLE_HEADER);
constexpr uint32_t kIdtEntries = 256;
constexpr uint32_t kIdtEntryBytes = 8;
constexpr uint32_t kIdtBytes = kIdtEntries * kIdtEntryBytes;
constexpr uint32_t kBelowIdt = 16;  // room under the IDT base for the cell's address
constexpr uint32_t kCellBytesBelowIdt = 4;
constexpr uint32_t kTableAlign = 16;
constexpr uint32_t kDataAlign = 8;
constexpr uint32_t kFileHandleBytes = 16;
constexpr uint32_t kDescriptorWords = 3;   // Flags, Guid, Ppi or Notify
constexpr uint32_t kVariablePpiWords = 2;  // GetVariable, NextVariableName
constexpr uint32_t kUint32Bytes = 4;

// The header holds no pointers, so its 24 bytes are the same at either pointer width and the
// constructor can copy the native struct as it is.
static_assert(kTableHeaderBytes == 24);
// The native table's members sit where the positions of the names say.
constexpr size_t NativeOffset(uint32_t position) {
  // For example, CpuIo is at position 18, so with 8-byte pointers it sits at 24 + 18 * 8 = 168.
  return kTableHeaderBytes + position * sizeof(void*);
}
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == NativeOffset(ServicePosition("CpuIo")));
static_assert(offsetof(EFI_PEI_SERVICES, PciCfg) == NativeOffset(ServicePosition("PciCfg")));
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == NativeOffset(ServicePosition("FreePages")));
static_assert(sizeof(EFI_PEI_SERVICES) == kTableHeaderBytes + kPeiServiceCount * sizeof(void*));
// The native descriptors and PPI are the pointer-wide words read below.
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == kDescriptorWords * sizeof(void*));
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == sizeof(void*));
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof(void*));
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == kVariablePpiWords * sizeof(void*));

// With 28 members this gives 24 + 28 * 4 = 136 bytes for 4-byte pointers and 24 + 28 * 8 = 248 for
// 8-byte ones.
uint32_t TableBytes(uint32_t pointerBytes) {
  return kTableHeaderBytes + static_cast<uint32_t>(kPeiServiceCount) * pointerBytes;
}

// Stores `value` as a little-endian word of `bytes` bytes.
void Put(uint8_t* at, uint32_t bytes, uint64_t value) {
  // Bits above the given width are dropped silently, so a caller of Put must know the value fits;
  // WriteWord checks that first.
  for (uint32_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

PeiInterface::PeiInterface(PeiCore& core, CallerMemory& memory, const PeiEntryPoints& entries,
                           uint64_t owner)
    : core_(core), memory_(memory), pointerBytes_(memory.PointerBytes()) {
  LowArena& arena = core_.Arena();
  const uint32_t w = pointerBytes_;
  const uint32_t tableBytes = TableBytes(w);

  // The extra word holds the owner. It lies just past the size given in the header, so the table
  // itself keeps its standard shape.
  layout_.servicesTable = arena.Alloc(tableBytes + w, kTableAlign);
  uint8_t* table = arena.Ptr(layout_.servicesTable);
  const EFI_TABLE_HEADER header{kPeiServicesSignature, kPeiServicesRevision, tableBytes, 0, 0};
  std::memcpy(table, &header, sizeof header);
  for (size_t i = 0; i < kPeiServiceCount; ++i) {
    const bool ppiPointer = i == ServicePosition("CpuIo") || i == ServicePosition("PciCfg");
    // Slots are copied by value, so a later change to `entries` does not reach the table.
    Put(table + kTableHeaderBytes + i * w, w, ppiPointer ? 0 : entries.services[i]);
  }
  Put(table + tableBytes, w, owner);

  // The module is given the address of this cell, not of the table, which is why CheckServices
  // compares against the cell.
  layout_.servicesCell = arena.Alloc(w, kDataAlign);
  Put(arena.Ptr(layout_.servicesCell), w, layout_.servicesTable);

  // The room below the base is a full 16 bytes though only 4 are used, so that the base itself
  // stays 16-byte aligned.
  layout_.idtBase = arena.Alloc(kBelowIdt + kIdtBytes, kTableAlign) + kBelowIdt;
  // An IDT limit is the offset of the last byte, not a size: 256 * 8 - 1 = 2047.
  layout_.idtLimit = kIdtBytes - 1;
  // This word is 4 bytes wide even for a caller with 8-byte pointers; arena addresses are 32-bit,
  // so the cell's address fits.
  Put(arena.Ptr(layout_.idtBase - kCellBytesBelowIdt), kCellBytesBelowIdt, layout_.servicesCell);

  layout_.variablePpi = arena.Alloc((kVariablePpiWords + 1) * w, kTableAlign);
  uint8_t* ppi = arena.Ptr(layout_.variablePpi);
  for (size_t i = 0; i < kVariablePpiCount; ++i) Put(ppi + i * w, w, entries.variablePpi[i]);
  Put(ppi + kVariablePpiWords * w, w, owner);

  layout_.variableGuid = arena.Alloc(sizeof(EFI_GUID), kDataAlign);
  std::memcpy(arena.Ptr(layout_.variableGuid), &kEfiPeiReadOnlyVariable2PpiGuid, sizeof(EFI_GUID));

  layout_.variableDescriptor = arena.Alloc(kDescriptorWords * w, kDataAlign);
  uint8_t* descriptor = arena.Ptr(layout_.variableDescriptor);
  // TERMINATE_LIST makes this one descriptor a complete list, so InstallPpi stops after it and
  // does not read on into the memory behind it.
  Put(descriptor, w, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  Put(descriptor + w, w, layout_.variableGuid);
  Put(descriptor + 2 * w, w, layout_.variablePpi);

  layout_.fileHandle = arena.Alloc(kFileHandleBytes, kDataAlign);
}

// Numbers 0 to 27 name services and 28 and 29 the variable PPI's members. There is no range check:
// `member` must be below kPeiMemberCount.
const char* MemberName(uint32_t member) {
  return InVariablePpi(member) ? kVariablePpiNames[member - kPeiServiceCount]
                               : kPeiServiceNames[member];
}

uint64_t& PeiEntryPoints::At(uint32_t member) {
  return InVariablePpi(member) ? variablePpi[member - kPeiServiceCount] : services[member];
}

std::string PeiInterface::NotServed(uint32_t member) {
  const std::string owner = InVariablePpi(member) ? "EFI_PEI_READ_ONLY_VARIABLE2_PPI." : "";
  return "the module called the PEI service " + owner + MemberName(member) +
         ", which the PEI core model does not serve";
}

void PeiInterface::CheckServices(uint64_t services, const char* service) {
  if (services != layout_.servicesCell) {
    memory_.Fail(std::string(service) + " called with PeiServices " + Hex(services) +
                 ", expected the services pointer " + Hex(layout_.servicesCell));
  }
}

void PeiInterface::CheckVariablePpi(uint64_t self, const char* member) {
  if (self != layout_.variablePpi) {
    memory_.Fail(std::string(member) + " called with This " + Hex(self) +
                 ", expected the variable PPI at " + Hex(layout_.variablePpi));
  }
}

// ---- caller memory ------------------------------------------------------------

uint64_t PeiInterface::ReadWord(uint64_t address, uint32_t bytes, const std::string& what) {
  const uint8_t* p = memory_.Bytes(address, bytes, false, what);
  uint64_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

void PeiInterface::WriteWord(uint64_t address, uint32_t bytes, uint64_t value,
                             const std::string& what) {
  // The width test comes first because shifting a 64-bit value by 64 is undefined. For 4 bytes,
  // 0x100000000 >> 32 is 1, so the run ends instead of the caller getting a truncated address.
  if (bytes < sizeof value && (value >> (8 * bytes)) != 0) {
    memory_.Fail(what + ": the core's value " + Hex(value) + " does not fit the caller's " +
                 std::to_string(bytes) + " bytes");
  }
  Put(memory_.Bytes(address, bytes, true, what), bytes, value);
}

uint64_t PeiInterface::ReadPointer(uint64_t address, const std::string& what) {
  return ReadWord(address, pointerBytes_, what);
}

void PeiInterface::WritePointer(uint64_t address, uint64_t value, const std::string& what) {
  WriteWord(address, pointerBytes_, value, what);
}

EFI_GUID PeiInterface::ReadGuid(uint64_t address, const std::string& what) {
  EFI_GUID g;
  std::memcpy(&g, memory_.Bytes(address, sizeof g, false, what), sizeof g);
  return g;
}

PeiInterface::Descriptor PeiInterface::ReadDescriptor(uint64_t list, uint32_t index,
                                                      const char* service, const char* third) {
  const std::string what = std::string(service) + " descriptor ";
  Descriptor d;
  // The stride follows the caller's pointers: entry 2 lies 24 bytes into the list for 4-byte
  // pointers and 48 bytes for 8-byte ones.
  d.address = list + uint64_t{kDescriptorWords} * pointerBytes_ * index;
  d.flags = ReadPointer(d.address, what + "Flags");
  d.guid = ReadPointer(d.address + pointerBytes_, what + "Guid");
  d.third = ReadPointer(d.address + 2 * pointerBytes_, what + third);
  return d;
}

// ---- services -----------------------------------------------------------------

EFI_STATUS PeiInterface::InstallPpi(uint64_t list) {
  if (list == 0) return EFI_INVALID_PARAMETER;
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const Descriptor d = ReadDescriptor(list, i, "InstallPpi", "Ppi");
    if (d.guid == 0 || (d.flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) return EFI_INVALID_PARAMETER;
    // Each descriptor is installed before the next one is read, so notifications due for it run in
    // between, and a later bad entry does not undo it.
    const EFI_STATUS status =
        core_.InstallPpi(ReadGuid(d.guid, "InstallPpi Guid"), d.address, d.third);
    if (EFI_ERROR(status) || (d.flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return status;
  }
  return EFI_INVALID_PARAMETER;  // no end of list in sight
}

EFI_STATUS PeiInterface::LocatePpi(uint64_t guid, uint64_t instance, uint64_t descriptor,
                                   uint64_t ppi) {
  if (guid == 0 || ppi == 0) return EFI_INVALID_PARAMETER;
  // The core fills 64-bit locals; writing straight to the caller would overrun a 4-byte pointer
  // slot.
  uint64_t d = 0, p = 0;
  const EFI_STATUS status = core_.LocatePpi(ReadGuid(guid, "LocatePpi Guid"), instance, &d, &p);
  if (!EFI_ERROR(status)) {
    if (descriptor != 0) WritePointer(descriptor, d, "LocatePpi PpiDescriptor");
    WritePointer(ppi, p, "LocatePpi Ppi");
  }
  return status;
}

EFI_STATUS PeiInterface::NotifyPpi(uint64_t list) {
  if (list == 0) return EFI_INVALID_PARAMETER;
  std::vector<PeiCore::NotifyEntry> entries;
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const Descriptor d = ReadDescriptor(list, i, "NotifyPpi", "Notify");
    if (d.guid == 0 || d.third == 0) return EFI_INVALID_PARAMETER;
    // Entries are only collected here and reach the core together at the end of the list, so a bad
    // entry halfway leaves nothing registered. The descriptor's own address is kept because the
    // notify function is later called with it.
    entries.push_back({d.flags, ReadGuid(d.guid, "NotifyPpi Guid"), d.third, d.address});
    if ((d.flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0)
      return core_.NotifyPpi(entries);  // may call into the module
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS PeiInterface::GetHobList(uint64_t hobList) {
  // Unlike a NULL list in InstallPpi, a NULL HobList is passed on, and the core decides the
  // status.
  if (hobList == 0) return core_.GetHobList(nullptr);
  uint32_t list = 0;
  const EFI_STATUS status = core_.GetHobList(&list);
  // The address, not the status, tells whether there is something to hand back: a failing call may
  // still supply a list, while a planned fault leaves `list` at 0.
  if (list != 0) WritePointer(hobList, list, "GetHobList HobList");
  return status;
}

EFI_STATUS PeiInterface::CreateHob(uint64_t type, uint64_t length, uint64_t hob) {
  uint32_t at = 0;
  // The casts keep the low 16 bits, so a Length of 0x10018 asks for a HOB of 0x18 bytes. With a
  // NULL Hob, `at` stays 0 and the write below is skipped.
  const EFI_STATUS status = core_.CreateHob(
      static_cast<uint16_t>(type), static_cast<uint16_t>(length), hob != 0 ? &at : nullptr);
  if (at != 0) WritePointer(hob, at, "CreateHob Hob");  // whatever the status says
  return status;
}

EFI_STATUS PeiInterface::GetVariable(uint64_t name, uint64_t guid, uint64_t attributes,
                                     uint64_t dataSize, uint64_t data) {
  if (name == 0 || guid == 0) return EFI_INVALID_PARAMETER;
  std::u16string text;
  for (uint32_t i = 0;; ++i) {
    const char16_t c = static_cast<char16_t>(
        ReadWord(name + sizeof(char16_t) * i, sizeof(char16_t), "GetVariable VariableName"));
    if (c == 0) break;
    // The terminator is tested first, so a name of exactly 1024 characters passes, its zero being
    // read at i = 1024; a nonzero character there is refused.
    if (i == kMaxNameChars) return EFI_INVALID_PARAMETER;
    text.push_back(c);
  }
  const EFI_GUID g = ReadGuid(guid, "GetVariable VariableGuid");
  // The value read only seeds the local, but the read also ends the run on an unreachable
  // Attributes before the core is asked.
  uint32_t attr =
      attributes != 0
          ? static_cast<uint32_t>(ReadWord(attributes, kUint32Bytes, "GetVariable Attributes"))
          : 0;
  // DataSize is as wide as a pointer. When it is NULL the size is 0, so the buffer check below
  // covers no bytes and the core refuses the call.
  uint64_t size = dataSize != 0 ? ReadPointer(dataSize, "GetVariable DataSize") : 0;
  // The whole buffer must be the caller's before the core writes into it.
  uint8_t* buffer = data != 0 ? memory_.Bytes(data, size, true, "GetVariable Data") : nullptr;
  // Data goes straight into the caller's buffer, while size and attributes pass through locals.
  // With a 16-byte buffer for a 3411-byte variable, the core copies nothing and sets `size` to
  // 3411, which is then written back.
  const EFI_STATUS status = core_.GetVariable(text, g, attributes != 0 ? &attr : nullptr,
                                              dataSize != 0 ? &size : nullptr, buffer);
  // The core sets the size with the data or when the buffer is too small,
  // and the attributes only with the data.
  if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL)
    WritePointer(dataSize, size, "GetVariable DataSize");
  if (attributes != 0 && status == EFI_SUCCESS)
    WriteWord(attributes, kUint32Bytes, attr, "GetVariable Attributes");
  return status;
}

}  // namespace sim
