// Fixed legacy I/O decodes of the LPC/eSPI bridge by device type. One I/O
// decode ranges register places the serial, parallel and floppy decodes for
// all targets; one I/O enables register per target switches them. Target 0's
// enables hold the union of the enabled targets' enables.
#include "decode/IoDecode.h"

#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/Sideband.h"
#include "decode/DecodeTarget.h"
#include "decode/GenericIoRange.h"
#include "decode/internal/IoDecode.h"

namespace {

// Bridge registers and their MCHBAR mirrors.
constexpr UINT32 kIoDecodeRangesReg = 0x80;
constexpr UINT32 kIoDecodeRangesMirror = 0x7A70;
constexpr UINT16 kIoEnablesReg[kDecodeTargetCount] = {0x82, 0xA0, 0x200, 0x240};
constexpr UINT32 kTarget0IoEnablesMirror = 0x7A74;

// I/O decode ranges fields.
constexpr UINT16 kSerialAMask = 0x0007;
constexpr UINT8 kSerialBShift = 4;
constexpr UINT16 kSerialBMask = kSerialAMask << kSerialBShift;
constexpr UINT16 kSerialPairCodes = 0x0070;  // A at 0x3F8 (0), B at 0x3E8 (7)
constexpr UINT16 kParallelMask = 0x0300;
constexpr UINT8 kParallelShift = 8;
constexpr UINT16 kFloppyMask = 0x1000;
constexpr UINT8 kFloppyShift = 12;

// I/O enables bits.
constexpr UINT16 kEnableSerialA = 0x0001;
constexpr UINT16 kEnableSerialB = 0x0002;
constexpr UINT16 kEnableParallel = 0x0004;
constexpr UINT16 kEnableFloppy = 0x0008;
constexpr UINT16 kEnableGame200 = 0x0100;
constexpr UINT16 kEnableGame208 = 0x0200;
constexpr UINT16 kEnableKeyboard = 0x0400;
constexpr UINT16 kEnablePorts62To66 = 0x0800;
constexpr UINT16 kEnablePort2E = 0x1000;
constexpr UINT16 kEnablePort4E = 0x2000;

// Devices whose address is coded into a field of the I/O decode ranges
// register: the code is the address's position in its run of kCodedAddresses.
constexpr UINT16 kCodedAddresses[] = {
    0x3F0, 0x370,                                            // floppy
    0x378, 0x278, 0x3BC,                                     // parallel
    0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8,  // serial
};

struct CODED_DECODE {
  UINT16 FieldMask;
  UINT8 FieldShift;
  UINT8 First;  // run of kCodedAddresses
  UINT8 Count;
  UINT16 EnableBit;
};

// Serial ports A and B first, so that Param picks its row.
constexpr CODED_DECODE kCodedDecodes[] = {
    {kSerialAMask, 0, 5, 8, kEnableSerialA},
    {kSerialBMask, kSerialBShift, 5, 8, kEnableSerialB},
    {kParallelMask, kParallelShift, 2, 3, kEnableParallel},
    {kFloppyMask, kFloppyShift, 0, 2, kEnableFloppy},
};
constexpr UINT32 kParallelRow = 2;
constexpr UINT32 kFloppyRow = 3;

// Any of these places port A at 0x3F8 and port B at 0x3E8 and enables both.
// Base 0, the request to switch a port off, is not among them.
constexpr UINT16 kSerialPairRequests[] = {0x3F8, 0x3E8, 0x2F8, 0x2E8, 0x2F0, 0x2E0};
constexpr UINT16 kGamePort200 = 0x200;
constexpr UINT16 kGamePort208 = 0x208;

constexpr UINT8 kSerialPortB = 1;

// What one request changes: the field of the I/O decode ranges register is
// replaced, and the enable bits are set, or cleared by a base of 0 (the
// request to switch the device off). All zero is no change at all.
struct DECODE_CHANGE {
  UINT16 FieldMask;
  UINT16 FieldValue;
  // None for a port that goes to a generic range instead: every fixed
  // decode has an enable bit.
  UINT16 EnableBits;
};

BOOLEAN IsSerialPairRequest(UINT16 Port) {
  for (UINT16 Request : kSerialPairRequests) {
    if (Request == Port) {
      return TRUE;
    }
  }
  return FALSE;
}

// Base 0 switches the device off; a listed base places and enables it.
[[nodiscard]] EFI_STATUS CodedChange(const CODED_DECODE& Row, UINT16 Base, DECODE_CHANGE* Change) {
  Change->EnableBits = Row.EnableBit;
  if (Base == 0) {
    return EFI_SUCCESS;
  }
  for (UINT32 Code = 0; Code < Row.Count; Code++) {
    if (kCodedAddresses[Row.First + Code] == Base) {
      Change->FieldMask = Row.FieldMask;
      Change->FieldValue = static_cast<UINT16>(Code << Row.FieldShift);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS GamePortChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == kGamePort200) {
    Change->EnableBits = kEnableGame200;
  } else if (Base == kGamePort208) {
    Change->EnableBits = kEnableGame208;
  } else if (Base == 0) {
    Change->EnableBits = kEnableGame200 | kEnableGame208;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS OtherPortChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == 0) {
    return EFI_UNSUPPORTED;
  }
  if (Base == kOtherPort2E) {
    Change->EnableBits = kEnablePort2E;
  } else if (Base == kOtherPort4E) {
    Change->EnableBits = kEnablePort4E;
  } else if (Base >= kOtherPorts62First && Base <= kOtherPorts62Last) {
    Change->EnableBits = kEnablePorts62To66;
  }
  return EFI_SUCCESS;
}

// *Change starts as no change at all; each device adjusts what it touches.
[[nodiscard]] EFI_STATUS GetDecodeChange(UINT8 Device, UINT16 Base, UINT8 Param,
                                         DECODE_CHANGE* Change) {
  *Change = {};
  UINT32 Row;
  if (Device == kDecodeFloppy) {
    Row = kFloppyRow;
  } else if (Device == kDecodeParallel) {
    Row = kParallelRow;
  } else if (Device >= kDecodeKeyboardFirst && Device <= kDecodeKeyboardLast) {
    Change->EnableBits = kEnableKeyboard;
    return EFI_SUCCESS;
  } else if (Device == kDecodeSerial) {
    if (Param > kSerialPortB) {
      return EFI_UNSUPPORTED;
    }
    if (IsSerialPairRequest(Base)) {
      Change->FieldMask = kSerialAMask | kSerialBMask;
      Change->FieldValue = kSerialPairCodes;
      Change->EnableBits = kEnableSerialA | kEnableSerialB;
      return EFI_SUCCESS;
    }
    Row = Param;
  } else if (Device == kDecodeGamePort) {
    return GamePortChange(Base, Change);
  } else if (Device == kDecodeOther) {
    return OtherPortChange(Base, Change);
  } else {
    return EFI_UNSUPPORTED;
  }
  return CodedChange(kCodedDecodes[Row], Base, Change);
}

// A Param of 0 is a zero length on every target; it is never handed on, since
// the range code reads the value 0x0100 as 256 ports on target 0.
[[nodiscard]] EFI_STATUS OpenGenericRange(UINT16 Base, UINT8 Param, DECODE_TYPE Type) {
  if (Param == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return SetGenericIoRangeFor(Base, static_cast<UINT16>(Param | (Type & kDecodeTargetMask)));
}

UINT16 ReplaceField(UINT16 Value, UINT16 Mask, UINT16 Field) {
  return static_cast<UINT16>((Value & ~Mask) | Field);
}

UINT16 SetOrClear(UINT16 Value, UINT16 Bits, BOOLEAN Set) {
  return static_cast<UINT16>(Set ? Value | Bits : Value & ~Bits);
}

UINT16 ReadBridge16(UINT32 Register) { return PciCfgRead16(kLpcBridge + Register); }

// The bus of the second bridge, or kNoSecondBridge when the PCH has none:
// one value says both whether there is one and where. Its bus lies in
// MCHBAR, so a platform without MCHBAR has no second bridge to find.
using SECOND_BRIDGE = UINT32;
constexpr SECOND_BRIDGE kNoSecondBridge = 0xFFFFFFFF;  // no 8-bit bus

SECOND_BRIDGE FindSecondBridge() {
  return kPlatformHasMchbar && HasSecondaryLpc() ? GetSecondaryBusNumber() : kNoSecondBridge;
}

constexpr UINT32 kNoMirror = 0;  // only target 0's registers have one

// The MCHBAR mirror (a 32-bit store) first, when there is one, then the
// bridge on bus 0 and the second bridge.
VOID WriteBridges16(UINT32 Register, UINT16 Value, SECOND_BRIDGE Second, UINT32 Mirror) {
  if (kPlatformHasMchbar && Mirror != kNoMirror) {
    cpu::PhysStore32(static_cast<UINT32>(GetMchBar()) + Mirror, Value);
  }
  PciCfgWrite16(kLpcBridge + Register, Value);
  if (Second != kNoSecondBridge) {
    PciCfgWrite16(LpcBridgeOnBus(static_cast<UINT8>(Second)) + Register, Value);
  }
}

}  // namespace

EFI_STATUS SetIoDecode(UINT16 Base, UINT8 Param, DECODE_TYPE Type) {
  UINT32 Target = DecodeTarget(Type);
  DECODE_CHANGE Change;
  EFI_STATUS Status = GetDecodeChange(DecodeDeviceType(Type), Base, Param, &Change);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  P2SB_BASES Bases;
  SIDEBAND_ACCESS Access;
  GetEspiAccess(&Bases, &Access);
  if (!IsDecodeTargetUsable(Target, &Access)) {
    return EFI_UNSUPPORTED;
  }
  // A failed generic range does not stop the rest, but is reported.
  EFI_STATUS GenericStatus = EFI_SUCCESS;
  if (Change.EnableBits == 0) {
    GenericStatus = OpenGenericRange(Base, Param, Type);
  }
  UINT16 Ranges = ReadBridge16(kIoDecodeRangesReg);
  WriteIoDecodeRanges(ReplaceField(Ranges, Change.FieldMask, Change.FieldValue));
  UINT16 Enables = ReadBridge16(kIoEnablesReg[Target]);
  Status = WriteIoEnables(Target, SetOrClear(Enables, Change.EnableBits, Base != 0), &Access);
  if (EFI_ERROR(GenericStatus)) {
    return GenericStatus;
  }
  return Status;
}

VOID WriteIoDecodeRanges(UINT16 Value) {
  SECOND_BRIDGE Second = FindSecondBridge();
  if (ReadBridge16(kIoDecodeRangesReg) == Value) {
    return;
  }
  WriteBridges16(kIoDecodeRangesReg, Value, Second, kIoDecodeRangesMirror);
}

EFI_STATUS WriteIoEnables(UINT32 Target, UINT16 Enables, const SIDEBAND_ACCESS* Access) {
  if (Target >= kPresentTargetCount) {
    return EFI_UNSUPPORTED;
  }
  SECOND_BRIDGE Second = FindSecondBridge();
  // A disabled target counts as holding 0.
  UINT16 Current[kDecodeTargetCount];
  for (UINT32 Each = 0; Each < kDecodeTargetCount; Each++) {
    BOOLEAN Enabled =
        Each == 0 || (Each < kPresentTargetCount && IsEspiTargetEnabled(Each, Access));
    Current[Each] = Enabled ? ReadBridge16(kIoEnablesReg[Each]) : 0;
  }
  // Target 0 holds the union of the targets' enables: rebuilt from the
  // others when it is the target itself, else widened by the target's.
  UINT16 Target0Value = static_cast<UINT16>(Current[0] | Enables);
  UINT16 TargetValue = Enables;
  if (Target == 0) {
    Target0Value = static_cast<UINT16>(Enables | Current[1] | Current[2] | Current[3]);
    TargetValue = Target0Value;
  }
  if (TargetValue == Current[Target]) {
    return EFI_SUCCESS;
  }
  WriteBridges16(kIoEnablesReg[0], Target0Value, Second, kTarget0IoEnablesMirror);
  if (Target != 0) {
    WriteBridges16(kIoEnablesReg[Target], Enables, Second, kNoMirror);
  }
  return EFI_SUCCESS;
}
