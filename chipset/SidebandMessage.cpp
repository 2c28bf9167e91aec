// The sideband message method: the P2SB message registers, the exchange and
// the message branch of the access object's operations.
#include "chipset/SidebandMessage.h"

#include "chipset/PciCfg.h"
#include "chipset/internal/SidebandMessage.h"

namespace {

// Status reads of each wait, at most.
constexpr UINT32 kSbiMaxPolls = 0x0FFFFFFF;

// P2SB message registers, offsets from the function's configuration address.
constexpr UINT32 kP2sbVendorId = 0x00;
constexpr UINT32 kSbiAddress = 0xD0;
constexpr UINT32 kSbiData = 0xD4;
constexpr UINT32 kSbiStatus = 0xD8;
constexpr UINT32 kSbiRouting = 0xDA;
constexpr UINT32 kSbiExtendedAddress = 0xDC;

constexpr UINT16 kVendorIdAbsent = 0xFFFF;

// Message address register.
constexpr UINT32 kSbiAddressPortShift = 24;
constexpr UINT64 kSbiAddressOffsetMask = 0xFFFF;
constexpr UINT32 kSbiExtendedAddressShift = 16;

// Status and command register.
constexpr UINT16 kSbiBusy = 1u << 0;
constexpr UINT32 kSbiResponseShift = 1;
constexpr UINT16 kSbiResponseMask = 0x3;
constexpr UINT16 kSbiCommandKeep = 0x007F;  // busy, response, bits 6:3
constexpr UINT32 kSbiPosted = 1u << 7;      // any non-zero Posted sets this bit alone
constexpr UINT32 kSbiOpcodeShift = 8;

// Routing register.
constexpr UINT32 kSbiByteEnableShift = 12;
constexpr UINT32 kSbiByteEnableMask = 0xF;
constexpr UINT32 kSbiAllBytes = 0xF;

// Response codes, and the value left while a message is outstanding.
constexpr UINT8 kSbiResponseSuccess = 0;
constexpr UINT8 kSbiResponseNoTarget = 2;
constexpr UINT8 kSbiResponsePending = 4;

// Opcodes.
constexpr UINT32 kSbiMemRead = 0x0;
constexpr UINT32 kSbiMemWrite = 0x1;
constexpr UINT32 kSbiCfgRead = 0x4;
constexpr UINT32 kSbiCfgWrite = 0x5;
constexpr UINT32 kSbiPrivateRead = 0x6;
constexpr UINT32 kSbiPrivateWrite = 0x7;
constexpr UINT32 kSbiPostedWrite = 0x13;

// Register spaces of the access object.
constexpr UINT32 kSpaceMemory = 0;
constexpr UINT32 kSpacePciConfig = 1;

constexpr UINT32 kByteLaneMask = 0x3;
constexpr UINT32 kBitsPerLane = 8;

BOOLEAN IsReadOpcode(UINT32 Opcode) {
  return (Opcode == kSbiMemRead || Opcode == kSbiCfgRead || Opcode == kSbiPrivateRead) ? TRUE
                                                                                       : FALSE;
}

BOOLEAN IsWriteOpcode(UINT32 Opcode) {
  return (Opcode == kSbiMemWrite || Opcode == kSbiCfgWrite || Opcode == kSbiPrivateWrite ||
          Opcode == kSbiPostedWrite)
             ? TRUE
             : FALSE;
}

// Polls the status register until busy is clear, at most kSbiMaxPolls reads
// with no delay, and returns the last value read: busy still set is a timeout.
UINT16 SbiWaitNotBusy(PCI_CFG_ADDRESS StatusRegister) {
  UINT16 Status;
  UINT32 Reads = kSbiMaxPolls;
  do {
    Status = PciCfgRead16(StatusRegister);
  } while ((Status & kSbiBusy) != 0 && --Reads != 0);
  return Status;
}

// Each write opcode is its register space's read opcode plus one.
static_assert(kSbiMemWrite == kSbiMemRead + 1 && kSbiCfgWrite == kSbiCfgRead + 1 &&
              kSbiPrivateWrite == kSbiPrivateRead + 1);

UINT32 ReadOpcode(UINT32 RegisterSpace) {
  if (RegisterSpace == kSpaceMemory) {
    return kSbiMemRead;
  }
  if (RegisterSpace == kSpacePciConfig) {
    return kSbiCfgRead;
  }
  return kSbiPrivateRead;
}

// Byte and word accesses go to their dword with lane enables; only aligned
// words get lanes, an odd offset enables none. Dword accesses send the offset
// as it is, unaligned, with every lane. *Lane is the first byte lane.
VOID SplitOffset(UINT32 Offset, UINT32 Width, UINT32* DwordOffset, UINT32* ByteEnables,
                 UINT32* Lane) {
  UINT32 First = Width == sizeof(UINT32) ? 0 : Offset & kByteLaneMask;
  UINT32 Lanes = (1u << Width) - 1;  // one enable bit per byte
  *DwordOffset = Offset - First;
  *ByteEnables = (First & (Width - 1)) != 0 ? 0 : Lanes << First;
  *Lane = First;
}

// The exchange of one message whose opcode is known good: ReadType tells a
// read (Data received) from a write (Data sent). Each message register is a
// configuration register at P2sbPciAddress plus its offset, added as a whole:
// a sum that carries into the bus field or the segment bit lands where that
// address says, not next to the function.
[[nodiscard]] EFI_STATUS SbiExchange(UINT8 PortId, UINT32 Opcode, BOOLEAN ReadType,
                                     PCI_CFG_ADDRESS P2sbPciAddress, UINT64 Offset, UINT8 Posted,
                                     UINT32 ByteEnables, UINT8 FunctionId, UINT32* Data,
                                     UINT8* Response) {
  const PCI_CFG_ADDRESS StatusReg = P2sbPciAddress + kSbiStatus;
  const PCI_CFG_ADDRESS DataReg = P2sbPciAddress + kSbiData;
  if (PciCfgRead16(P2sbPciAddress + kP2sbVendorId) == kVendorIdAbsent) {
    return EFI_DEVICE_ERROR;
  }

  if ((SbiWaitNotBusy(StatusReg) & kSbiBusy) != 0) {
    return EFI_TIMEOUT;
  }
  *Response = kSbiResponsePending;

  PciCfgWrite32(P2sbPciAddress + kSbiAddress,
                (static_cast<UINT32>(PortId) << kSbiAddressPortShift) |
                    static_cast<UINT32>(Offset & kSbiAddressOffsetMask));
  PciCfgWrite32(P2sbPciAddress + kSbiExtendedAddress,
                static_cast<UINT32>(Offset >> kSbiExtendedAddressShift));
  PciCfgAndThenOr16(
      StatusReg, kSbiCommandKeep,
      static_cast<UINT16>((Opcode << kSbiOpcodeShift) | (Posted != 0 ? kSbiPosted : 0)));
  UINT32 Enables = IsSocKind4() ? kSbiAllBytes : (ByteEnables & kSbiByteEnableMask);
  PciCfgWrite16(P2sbPciAddress + kSbiRouting,
                static_cast<UINT16>((Enables << kSbiByteEnableShift) | FunctionId));
  PciCfgWrite32(DataReg, ReadType ? 0 : *Data);
  PciCfgOr16(StatusReg, kSbiBusy);

  UINT16 Status = SbiWaitNotBusy(StatusReg);
  if ((Status & kSbiBusy) != 0) {
    return EFI_TIMEOUT;
  }
  UINT8 Code = static_cast<UINT8>((Status >> kSbiResponseShift) & kSbiResponseMask);
  *Response = Code;
  if (Code == kSbiResponseSuccess) {
    if (ReadType) {
      *Data = PciCfgRead32(DataReg);
    }
    return EFI_SUCCESS;
  }
  return Code == kSbiResponseNoTarget ? EFI_NO_RESPONSE : EFI_DEVICE_ERROR;
}

// One message for the object; the response code is not looked at.
[[nodiscard]] EFI_STATUS SbiSend(const SIDEBAND_ACCESS* Access, UINT32 Opcode, BOOLEAN ReadType,
                                 UINT32 DwordOffset, UINT8 Posted, UINT32 ByteEnables,
                                 UINT32* Data) {
  UINT8 Response;
  return SbiExchange(Access->PortId, Opcode, ReadType, Access->Bases->P2sbPciAddress, DwordOffset,
                     Posted, ByteEnables, static_cast<UINT8>(Access->FunctionId), Data, &Response);
}

}  // namespace

EFI_STATUS SbiExecute(UINT8 PortId, UINT32 Opcode, PCI_CFG_ADDRESS P2sbPciAddress, UINT64 Offset,
                      UINT8 Posted, UINT32 ByteEnables, UINT8 FunctionId, UINT32* Data,
                      UINT8* Response) {
  BOOLEAN ReadType = IsReadOpcode(Opcode);
  if (!ReadType && !IsWriteOpcode(Opcode)) {
    return EFI_INVALID_PARAMETER;
  }
  return SbiExchange(PortId, Opcode, ReadType, P2sbPciAddress, Offset, Posted, ByteEnables,
                     FunctionId, Data, Response);
}

VOID SplitByteOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables) {
  UINT32 Enables;
  UINT32 Lane;
  SplitOffset(Offset, sizeof(UINT8), DwordOffset, &Enables, &Lane);
  *ByteEnables = static_cast<UINT16>(Enables);
}

VOID SplitWordOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables) {
  UINT32 Enables;
  UINT32 Lane;
  SplitOffset(Offset, sizeof(UINT16), DwordOffset, &Enables, &Lane);
  *ByteEnables = static_cast<UINT16>(Enables);
}

UINT32 SbiMessageAccess(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Width,
                        BOOLEAN IsWrite, UINT32 Value, BOOLEAN* Failed) {
  UINT32 DwordOffset;
  UINT32 ByteEnables;
  UINT32 Lane;
  SplitOffset(EffectiveOffset, Width, &DwordOffset, &ByteEnables, &Lane);
  UINT32 Shift = Lane * kBitsPerLane;
  UINT32 Opcode = ReadOpcode(Access->RegisterSpace) + (IsWrite ? 1 : 0);
  UINT8 Posted = IsWrite && Width == sizeof(UINT32) ? Access->Posted : FALSE;
  UINT32 Data = Value << Shift;  // a read sends zero whatever this holds
  EFI_STATUS Status = SbiSend(Access, Opcode, !IsWrite, DwordOffset, Posted, ByteEnables, &Data);
  if (EFI_ERROR(Status)) {
    *Failed = TRUE;
    return kSidebandAllOnes;
  }
  return IsWrite ? Value : Data >> Shift;
}
