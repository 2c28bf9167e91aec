// Module entry: opens the board's decode windows, registers the variable
// services notification and brings up the Super I/O.
#include "board/BoardIo.h"

// One notify-callback descriptor, ending the list.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR VariableServicesNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID*>(&kEfiPeiReadOnlyVariable2PpiGuid),
    OnVariableServicesReady,
};

extern "C" EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                        const EFI_PEI_SERVICES** PeiServices) {
  (void)FileHandle;
  return BoardIoInit(PeiServices);
}

// The decode windows are opened before the notification is registered: when
// the variable PPI is already installed, the core runs the callback inside
// NotifyPpi, and its board controller accesses need the 0xE300 window.
EFI_STATUS BoardIoInit(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_STATUS DecodeStatus = OpenBoardDecodes();
  // A failed registration only means the options are not applied.
  (void)(*PeiServices)->NotifyPpi(PeiServices, &VariableServicesNotifyDescriptor);
  if (EFI_ERROR(DecodeStatus)) {
    return DecodeStatus;
  }
  RunIoScript(SuperIoScript, kSuperIoScriptCount);
  return EFI_SUCCESS;
}
