// The PI PEI interfaces this module uses: services table, PPI and notify
// descriptors, the read-only variable PPI and the HOB headers.
#pragma once

#include "EfiBase.h"

struct EFI_PEI_SERVICES;
struct EFI_PEI_PPI_DESCRIPTOR;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_PEI_FILE_HANDLE = VOID*;

// The services the module calls, each with the PEI services pointer first.
// What they return, as the module may meet it:
//   InstallPpi  EFI_SUCCESS; EFI_INVALID_PARAMETER (a NULL list, a descriptor
//               without the PPI flag); EFI_OUT_OF_RESOURCES (no room)
//   LocatePpi   EFI_SUCCESS (*Ppi, and *PpiDescriptor when asked, written);
//               EFI_NOT_FOUND (no such instance)
//   NotifyPpi   EFI_SUCCESS (a notification for an installed PPI may run
//               inside the call); EFI_INVALID_PARAMETER (a descriptor without
//               a notify flag); EFI_OUT_OF_RESOURCES
//   GetHobList  EFI_SUCCESS (*HobList written); an error before the list exists
//   CreateHob   EFI_SUCCESS (*Hob written, header filled); EFI_OUT_OF_RESOURCES
// A core may also return other errors; where the module looks at a status at
// all, it asks EFI_ERROR alone. Precondition of each: PeiServices is this
// boot's.
using EFI_PEI_INSTALL_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                           const EFI_PEI_PPI_DESCRIPTOR* PpiList);
using EFI_PEI_LOCATE_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_GUID* Guid, UINTN Instance,
                                          EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices, VOID** HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type,
                                          UINT16 Length, VOID** Hob);
using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS (*)(EFI_PEI_SERVICES** PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                   VOID* Ppi);
using EFI_PEI_UNUSED_SERVICE = VOID*;

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Every member at its PI position; only the ones the module calls are typed.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_UNUSED_SERVICE AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  EFI_PEI_UNUSED_SERVICE CpuIo;
  EFI_PEI_UNUSED_SERVICE PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

inline constexpr UINTN kPtr = sizeof(VOID*);
// PI positions: 0x18 + n pointers. On IA-32 LocatePpi 0x20, NotifyPpi 0x24,
// GetHobList 0x30, CreateHob 0x34.
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24 + 0 * kPtr);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 24 + 2 * kPtr);
static_assert(offsetof(EFI_PEI_SERVICES, NotifyPpi) == 24 + 3 * kPtr);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 24 + 6 * kPtr);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 24 + 7 * kPtr);
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 24 + 27 * kPtr);
static_assert(kPtr != 4 || offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20);
static_assert(kPtr != 4 || offsetof(EFI_PEI_SERVICES, NotifyPpi) == 0x24);
static_assert(kPtr != 4 || offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30);
static_assert(kPtr != 4 || offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34);

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  VOID* Ppi;
};

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * kPtr);
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * kPtr);
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == kPtr);
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 2 * kPtr);
static_assert(kPtr != 4 || sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);

// GetVariable of the read-only variable PPI:
//   EFI_SUCCESS            the data copied; *DataSize (and *Attributes when
//                          given) written
//   EFI_NOT_FOUND          no variable of that name and GUID
//   EFI_BUFFER_TOO_SMALL   *DataSize written with the size needed; no data
//   EFI_INVALID_PARAMETER  a NULL name, GUID or DataSize, or a NULL Data
//                          for data that fits
//   EFI_DEVICE_ERROR       the variable store could not be read
// Precondition: This is the PPI located; Data holds *DataSize bytes.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
using EFI_PEI_GET_VARIABLE2 = EFI_STATUS (*)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                             const CHAR16* VariableName,
                                             const EFI_GUID* VariableGuid, UINT32* Attributes,
                                             UINTN* DataSize, VOID* Data);
using EFI_PEI_GET_NEXT_VARIABLE_NAME2 = EFI_STATUS (*)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                       UINTN* VariableNameSize,
                                                       CHAR16* VariableName,
                                                       EFI_GUID* VariableGuid);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert(offsetof(EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable) == 0);
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 2 * kPtr);

// 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4
inline constexpr EFI_GUID kEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

// HOBs.
inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 0x18);
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8);

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);
