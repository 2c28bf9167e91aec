// The sideband message method: the P2SB message registers, the exchange and
// the message branch of the access object's operations.
#include "chipset/SidebandMessage.h"

#include "chipset/PciCfg.h"

namespace {

// P2SB message registers, offsets from the function's configuration address.
constexpr UINT64 kP2sbVendorId = 0x00;
constexpr UINT64 kSbiAddress = 0xD0;
constexpr UINT64 kSbiData = 0xD4;
constexpr UINT64 kSbiStatus = 0xD8;
constexpr UINT64 kSbiRouting = 0xDA;
constexpr UINT64 kSbiExtendedAddress = 0xDC;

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
constexpr UINT32 kSbiPostedShift = 7;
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
constexpr UINT16 kWordEnables[] = {0x3, 0x0, 0xC, 0x0};

constexpr UINT8 kAllOnes8 = 0xFF;
constexpr UINT16 kAllOnes16 = 0xFFFF;
constexpr UINT32 kAllOnes32 = 0xFFFFFFFF;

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
// with no delay. Leaves the last value read in *Status.
BOOLEAN SbiWaitNotBusy(PCI_CFG_ADDRESS P2sb, UINT16* Status) {
  for (UINT32 Reads = 0; Reads < kSbiMaxPolls; ++Reads) {
    *Status = PciCfgRead16(P2sb + kSbiStatus);
    if ((*Status & kSbiBusy) == 0) return TRUE;
  }
  return FALSE;
}

UINT32 ReadOpcode(UINT32 RegisterSpace) {
  if (RegisterSpace == kSpaceMemory) return kSbiMemRead;
  if (RegisterSpace == kSpacePciConfig) return kSbiCfgRead;
  return kSbiPrivateRead;
}

UINT32 WriteOpcode(UINT32 RegisterSpace) {
  if (RegisterSpace == kSpaceMemory) return kSbiMemWrite;
  if (RegisterSpace == kSpacePciConfig) return kSbiCfgWrite;
  return kSbiPrivateWrite;
}

UINT32 LaneShift(UINT32 EffectiveOffset) {
  return (EffectiveOffset & kByteLaneMask) * kBitsPerLane;
}

// One message for the object; the response code is not looked at.
EFI_STATUS SbiSend(const SIDEBAND_ACCESS* Access, UINT32 Opcode, UINT32 DwordOffset, UINT8 Posted,
                   UINT32 ByteEnables, UINT32* Data) {
  UINT8 Response;
  return SbiExecute(Access->PortId, Opcode, Access->Bases->P2sbPciAddress, DwordOffset, Posted,
                    ByteEnables, static_cast<UINT8>(Access->FunctionId), Data, &Response);
}

}  // namespace

EFI_STATUS SbiExecute(UINT8 PortId, UINT32 Opcode, PCI_CFG_ADDRESS P2sbPciAddress, UINT64 Offset,
                      UINT8 Posted, UINT32 ByteEnables, UINT8 FunctionId, UINT32* Data,
                      UINT8* Response) {
  BOOLEAN ReadType = IsReadOpcode(Opcode);
  if (!ReadType && !IsWriteOpcode(Opcode)) return EFI_INVALID_PARAMETER;
  if (PciCfgRead16(P2sbPciAddress + kP2sbVendorId) == kVendorIdAbsent) return EFI_DEVICE_ERROR;

  UINT16 Status;
  if (!SbiWaitNotBusy(P2sbPciAddress, &Status)) return EFI_TIMEOUT;
  *Response = kSbiResponsePending;

  PciCfgWrite32(P2sbPciAddress + kSbiAddress,
                (static_cast<UINT32>(PortId) << kSbiAddressPortShift) |
                    static_cast<UINT32>(Offset & kSbiAddressOffsetMask));
  PciCfgWrite32(P2sbPciAddress + kSbiExtendedAddress,
                static_cast<UINT32>(Offset >> kSbiExtendedAddressShift));
  PciCfgAndThenOr16(P2sbPciAddress + kSbiStatus, kSbiCommandKeep,
                    static_cast<UINT16>((Opcode << kSbiOpcodeShift) |
                                        (static_cast<UINT32>(Posted) << kSbiPostedShift)));
  UINT32 Enables = IsSocKind4() ? kSbiAllBytes : (ByteEnables & kSbiByteEnableMask);
  PciCfgWrite16(P2sbPciAddress + kSbiRouting,
                static_cast<UINT16>((Enables << kSbiByteEnableShift) | FunctionId));
  PciCfgWrite32(P2sbPciAddress + kSbiData, ReadType ? 0 : *Data);
  PciCfgOr16(P2sbPciAddress + kSbiStatus, kSbiBusy);

  if (!SbiWaitNotBusy(P2sbPciAddress, &Status)) return EFI_TIMEOUT;
  UINT8 Code = static_cast<UINT8>((Status >> kSbiResponseShift) & kSbiResponseMask);
  *Response = Code;
  if (Code == kSbiResponseSuccess) {
    if (ReadType) *Data = PciCfgRead32(P2sbPciAddress + kSbiData);
    return EFI_SUCCESS;
  }
  return Code == kSbiResponseNoTarget ? EFI_NO_RESPONSE : EFI_DEVICE_ERROR;
}

VOID SplitByteOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables) {
  *DwordOffset = Offset & ~kByteLaneMask;
  *ByteEnables = static_cast<UINT16>(1u << (Offset & kByteLaneMask));
}

// Only aligned words get lanes; an odd offset enables none.
VOID SplitWordOffset(UINT32 Offset, UINT32* DwordOffset, UINT16* ByteEnables) {
  *DwordOffset = Offset & ~kByteLaneMask;
  *ByteEnables = kWordEnables[Offset & kByteLaneMask];
}

UINT8 SbiMessageRead8(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset) {
  UINT32 DwordOffset;
  UINT16 ByteEnables;
  SplitByteOffset(EffectiveOffset, &DwordOffset, &ByteEnables);
  UINT32 Data = 0;
  EFI_STATUS Status =
      SbiSend(Access, ReadOpcode(Access->RegisterSpace), DwordOffset, FALSE, ByteEnables, &Data);
  if (EFI_ERROR(Status)) return kAllOnes8;
  return static_cast<UINT8>(Data >> LaneShift(EffectiveOffset));
}

UINT16 SbiMessageRead16(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset) {
  UINT32 DwordOffset;
  UINT16 ByteEnables;
  SplitWordOffset(EffectiveOffset, &DwordOffset, &ByteEnables);
  UINT32 Data = 0;
  EFI_STATUS Status =
      SbiSend(Access, ReadOpcode(Access->RegisterSpace), DwordOffset, FALSE, ByteEnables, &Data);
  if (EFI_ERROR(Status)) return kAllOnes16;
  return static_cast<UINT16>(Data >> LaneShift(EffectiveOffset));
}

// Dword accesses send the offset as it is, unaligned.
UINT32 SbiMessageRead32(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset) {
  UINT32 Data = 0;
  EFI_STATUS Status = SbiSend(Access, ReadOpcode(Access->RegisterSpace), EffectiveOffset, FALSE,
                              kSbiAllBytes, &Data);
  if (EFI_ERROR(Status)) return kAllOnes32;
  return Data;
}

UINT8 SbiMessageWrite8(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT8 Value) {
  UINT32 DwordOffset;
  UINT16 ByteEnables;
  SplitByteOffset(EffectiveOffset, &DwordOffset, &ByteEnables);
  UINT32 Data = static_cast<UINT32>(Value) << LaneShift(EffectiveOffset);
  EFI_STATUS Status =
      SbiSend(Access, WriteOpcode(Access->RegisterSpace), DwordOffset, FALSE, ByteEnables, &Data);
  return EFI_ERROR(Status) ? kAllOnes8 : Value;
}

UINT16 SbiMessageWrite16(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT16 Value) {
  UINT32 DwordOffset;
  UINT16 ByteEnables;
  SplitWordOffset(EffectiveOffset, &DwordOffset, &ByteEnables);
  UINT32 Data = static_cast<UINT32>(Value) << LaneShift(EffectiveOffset);
  EFI_STATUS Status =
      SbiSend(Access, WriteOpcode(Access->RegisterSpace), DwordOffset, FALSE, ByteEnables, &Data);
  return EFI_ERROR(Status) ? kAllOnes16 : Value;
}

// Only dword writes carry the object's posted flag.
UINT32 SbiMessageWrite32(const SIDEBAND_ACCESS* Access, UINT32 EffectiveOffset, UINT32 Value) {
  UINT32 Data = Value;
  EFI_STATUS Status = SbiSend(Access, WriteOpcode(Access->RegisterSpace), EffectiveOffset,
                              Access->Posted, kSbiAllBytes, &Data);
  return EFI_ERROR(Status) ? kAllOnes32 : Value;
}
