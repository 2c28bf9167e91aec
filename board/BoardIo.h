// Board I/O bring-up: the module entry, the Super I/O script, the
// setup-driven callback and the board's decode windows, with the board's
// constant tables.
#pragma once

#include "EfiBase.h"
#include "ModuleLayouts.h"
#include "PiPei.h"

// Sizes requested for, and buffer sizes of, the two option variables.
inline constexpr UINTN kSetupVariableSize = 0xD53;
inline constexpr UINTN kPchSetupVariableSize = 0x17E8;

// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 4570B7F1-ADE8-4943-8DC3-406472842384
inline constexpr EFI_GUID kPchSetupVariableGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

// Logical device 6 off, logical device 1 active at 0x3F8, on ports 0x6E/0x6F;
// kSuperIoScriptCount entries, as many as its initialiser holds.
extern const IO_SCRIPT_ENTRY SuperIoScript[];
extern const UINT32 kSuperIoScriptCount;
// The board's decode requests, opened in order by OpenBoardDecodes;
// kBoardDecodeRequestCount rows, as many as its initialiser holds. A row of
// type kDecodeOther outside 0x2E, 0x4E and 0x62 is a tracked request; any
// other row goes to SetIoDecode.
extern const DECODE_REQUEST BoardDecodeRequests[];
extern const UINT32 kBoardDecodeRequestCount;
// The one notify descriptor: OnVariableServicesReady on the read-only
// variable PPI, ending the list.
extern const EFI_PEI_NOTIFY_DESCRIPTOR VariableServicesNotifyDescriptor;

// The PEI module entry: BoardIoInit's result. FileHandle is not used.
// Returns: what BoardIoInit returns.
// Precondition: PeiServices is the PEI services pointer of this boot.
extern "C" [[nodiscard]] EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                      const EFI_PEI_SERVICES** PeiServices);

// Opens the board's decode windows, registers VariableServicesNotifyDescriptor
// (its status is not looked at) whether or not the windows opened, then runs
// SuperIoScript. The windows come first: a variable PPI already installed
// runs the callback inside NotifyPpi, and the callback's ports need the
// 0xE300 window.
//   EFI_SUCCESS   windows open, descriptor registered, script run
//   other errors  OpenBoardDecodes's; the descriptor registered all the same,
//                 the script not run
// Precondition: PeiServices is the PEI services pointer of this boot.
[[nodiscard]] EFI_STATUS BoardIoInit(const EFI_PEI_SERVICES** PeiServices);

// Runs Count script entries in order: an entry whose AndMask is 0 writes
// OrValue; any other reads the port first and writes (byte AND AndMask) OR
// OrValue. One byte access each, no delay, no read-back.
// Precondition: Script holds at least Count entries.
VOID RunIoScript(const IO_SCRIPT_ENTRY* Script, UINT32 Count);

// The notify callback: locates the variable PPI anew, reads "Setup" and
// "PchSetup" whole, then programs port blocks A (0xE316) and B (0xE326) from
// "Setup" and register 0xE34A from one byte of each. Options that were not
// read program nothing: without "Setup" no port is touched, without
// "PchSetup" 0xE34A is left alone; 0xE34A is also left alone when either byte
// is other than 0 or 1. NotifyDescriptor and Ppi are not used.
//   EFI_SUCCESS    "PchSetup" was read (and what could be programmed was)
//   EFI_NOT_FOUND  LocatePpi handed back no PPI, or "PchSetup" is missing
//   other errors   LocatePpi's, or the "PchSetup" read's
// Precondition: PeiServices is the PEI services pointer of this boot.
[[nodiscard]] EFI_STATUS OnVariableServicesReady(EFI_PEI_SERVICES** PeiServices,
                                                 EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                 VOID* Ppi);

// Opens each row of BoardDecodeRequests, tracked (RequestTrackedIoRange) when
// NeedsTrackedRange says so, else through SetIoDecode (status not looked
// at), then the board controller's window 0xE300..0xE3FF.
//   EFI_SUCCESS   every row and the window were asked for
//   other errors  a tracked request's, except EFI_OUT_OF_RESOURCES and
//                 EFI_INVALID_PARAMETER; later rows and the window unopened
// Precondition: the PEI services are found through the IDT (pei/Hob.h).
[[nodiscard]] EFI_STATUS OpenBoardDecodes();
