// Variable services callback: programs the board controller's two port
// blocks and register 0xE34A from the "Setup" and "PchSetup" options.
#include "board/internal/SetupCallback.h"
#include "ProcessorPrimitives.h"
#include "board/BoardIo.h"

namespace {

// PORT_BLOCK_OPTIONS: 7 bytes, not in the order of the ports they feed.
constexpr UINTN kOptEnable = 0;
constexpr UINTN kOptMode = 1;
constexpr UINTN kOptData3 = 2;
constexpr UINTN kOptData1 = 3;
constexpr UINTN kOptData2 = 4;
constexpr UINTN kOptData4 = 5;
constexpr UINTN kOptMode3Data1 = 6;
// The options of the data ports that follow the control register, in port order.
constexpr UINT8 kDataOptions[] = {kOptData1, kOptData2, kOptData3, kOptData4};

// Block control register.
constexpr UINT8 kBlockOn = 0x01;
constexpr UINT8 kBlockOffMask = 0xFE;
constexpr UINT8 kModeClearMask = 0xF9;
constexpr UINT8 kModeShift = 1;
constexpr UINT8 kMode3 = 3;

constexpr UINT16 kPortBlockAControl = 0xE316;
constexpr UINT16 kPortBlockBControl = 0xE326;

// Register 0xE34A: bits 6:2 kept, bit 7 cleared, bits 1:0 from the options.
constexpr UINT16 kBoardControlPort = 0xE34A;
constexpr UINT8 kBoardControlKeepMask = 0x7C;
constexpr UINT8 kBoardControlSetupBit = 0x01;
constexpr UINT8 kBoardControlPchSetupBit = 0x02;

// Option offsets in the variables' data.
constexpr UINTN kSetupPortBlockA = 0xCF1;
constexpr UINTN kSetupPortBlockB = 0xCF8;
constexpr UINTN kSetupBoardControlOption = 0xC6F;
constexpr UINTN kPchSetupBoardControlOption = 0x06;

// Smallest data sizes that hold every option used.
constexpr UINTN kSetupMinimumSize = 0xCFF;
constexpr UINTN kPchSetupMinimumSize = 0x07;
static_assert(kSetupMinimumSize == kSetupPortBlockB + 7);
static_assert(kPchSetupMinimumSize == kPchSetupBoardControlOption + 1);

constexpr UINT8 kOptionOn = 0;  // an option byte of 0 sets its bit of 0xE34A
constexpr UINT8 kOptionOff = 1;

constexpr bool IsBinaryOption(UINT8 Value) { return Value == kOptionOn || Value == kOptionOff; }

constexpr bool VariableRead(EFI_STATUS Status, UINTN DataSize, UINTN MinimumSize) {
  return !EFI_ERROR(Status) && DataSize >= MinimumSize;
}

VOID ReadModifyWrite(UINT16 Port, UINT8 AndMask, UINT8 OrValue) {
  cpu::PortOut8(Port, static_cast<UINT8>((cpu::PortIn8(Port) & AndMask) | OrValue));
}

// Each option byte that is 0 sets its bit; either byte other than 0 or 1
// leaves the register unread and unwritten.
VOID ApplyBoardControl(UINT8 SetupOption, UINT8 PchSetupOption) {
  if (!IsBinaryOption(SetupOption) || !IsBinaryOption(PchSetupOption)) {
    return;
  }
  UINT8 Bits = 0;
  if (SetupOption == kOptionOn) {
    Bits |= kBoardControlSetupBit;
  }
  if (PchSetupOption == kOptionOn) {
    Bits |= kBoardControlPchSetupBit;
  }
  ReadModifyWrite(kBoardControlPort, kBoardControlKeepMask, Bits);
}

[[nodiscard]] EFI_STATUS ReadVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* VariablePpi,
                                      const CHAR16* Name, const EFI_GUID* Guid, UINT8* Buffer,
                                      UINTN* DataSize) {
  return VariablePpi->GetVariable(VariablePpi, Name, Guid, nullptr, DataSize, Buffer);
}

}  // namespace

VOID ApplyPortBlock(const UINT8* Options, UINT16 ControlPort) {
  if (Options[kOptEnable] == 0) {
    ReadModifyWrite(ControlPort, kBlockOffMask, 0);
    return;
  }
  const UINT8 Mode = Options[kOptMode];
  ReadModifyWrite(ControlPort, 0xFF, kBlockOn);
  ReadModifyWrite(ControlPort, kModeClearMask, 0);
  // The mode is used as stored; only its shift is cut to the byte.
  ReadModifyWrite(ControlPort, 0xFF, static_cast<UINT8>(Mode << kModeShift));
  if (Mode == kMode3) {
    cpu::PortOut8(ControlPort + 1, Options[kOptMode3Data1]);
    return;
  }
  for (UINT32 Index = 0; Index < sizeof(kDataOptions); ++Index) {
    cpu::PortOut8(static_cast<UINT16>(ControlPort + 1 + Index), Options[kDataOptions[Index]]);
  }
}

// Options that were not read program nothing: without "Setup" no port is
// touched; without "PchSetup" register 0xE34A is left alone. When the PPI is
// found the result is the "PchSetup" status.
EFI_STATUS OnVariableServicesReady(EFI_PEI_SERVICES** PeiServices,
                                   EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi) {
  (void)NotifyDescriptor;
  (void)Ppi;
  const EFI_PEI_SERVICES** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);

  VOID* Located = nullptr;
  const EFI_STATUS LocateStatus =
      (*Services)->LocatePpi(Services, &kEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Located);
  if (EFI_ERROR(LocateStatus)) {
    return LocateStatus;
  }
  if (Located == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* VariablePpi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Located);

  UINT8 Setup[kSetupVariableSize];
  UINT8 PchSetup[kPchSetupVariableSize];
  UINTN SetupSize = sizeof(Setup);
  UINTN PchSetupSize = sizeof(PchSetup);
  const EFI_STATUS SetupStatus =
      ReadVariable(VariablePpi, u"Setup", &kSetupVariableGuid, Setup, &SetupSize);
  const EFI_STATUS PchSetupStatus =
      ReadVariable(VariablePpi, u"PchSetup", &kPchSetupVariableGuid, PchSetup, &PchSetupSize);

  if (!VariableRead(SetupStatus, SetupSize, kSetupMinimumSize)) {
    return PchSetupStatus;
  }
  ApplyPortBlock(&Setup[kSetupPortBlockA], kPortBlockAControl);
  ApplyPortBlock(&Setup[kSetupPortBlockB], kPortBlockBControl);
  if (VariableRead(PchSetupStatus, PchSetupSize, kPchSetupMinimumSize)) {
    ApplyBoardControl(Setup[kSetupBoardControlOption], PchSetup[kPchSetupBoardControlOption]);
  }
  return PchSetupStatus;
}
