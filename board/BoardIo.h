// Board I/O bring-up: entry, Super I/O script, setup-driven callback and the
// board's decode windows.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"
#include "PiPei.h"

inline constexpr UINT32 kSuperIoScriptCount = 14;
inline constexpr UINT32 kBoardDecodeRequestCount = 2;
inline constexpr UINTN kSetupVariableSize = 0xD53;
inline constexpr UINTN kPchSetupVariableSize = 0x17E8;

// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 4570B7F1-ADE8-4943-8DC3-406472842384
inline constexpr EFI_GUID kPchSetupVariableGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

extern const IO_SCRIPT_ENTRY SuperIoScript[kSuperIoScriptCount];
extern const DECODE_REQUEST BoardDecodeRequests[kBoardDecodeRequestCount];
extern const EFI_PEI_NOTIFY_DESCRIPTOR VariableServicesNotifyDescriptor;

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                        const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS BoardIoInit(const EFI_PEI_SERVICES** PeiServices);
VOID RunIoScript(const IO_SCRIPT_ENTRY* Script, UINT32 Count);
EFI_STATUS OnVariableServicesReady(EFI_PEI_SERVICES** PeiServices,
                                   EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);
VOID ApplyPortBlock(const UINT8* Options, UINT16 ControlPort);
EFI_STATUS OpenBoardDecodes();
