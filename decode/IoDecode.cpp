// Fixed legacy I/O decodes of the LPC/eSPI bridge by device type. One I/O
// decode ranges register places the serial, parallel and floppy decodes for
// all targets; one I/O enables register per target switches them. Target 0's
// enables hold the union of the enabled targets' enables.
#include "decode/IoDecode.h"

#include "ProcessorPrimitives.h"
#include "chipset/PciCfg.h"
#include "chipset/Sideband.h"
#include "decode/GenericIoRange.h"

namespace {

constexpr UINT32 kTargetCount = 4;

// Bridge registers and their MCHBAR mirrors.
constexpr UINT32 kIoDecodeRangesReg = 0x80;
constexpr UINT32 kIoDecodeRangesMirror = 0x7A70;
constexpr UINT32 kIoEnablesReg[kTargetCount] = {0x82, 0xA0, 0x200, 0x240};
constexpr UINT32 kTarget0IoEnablesMirror = 0x7A74;

// I/O decode ranges fields.
constexpr UINT16 kSerialAMask = 0x0007;
constexpr UINT32 kSerialBShift = 4;
constexpr UINT16 kSerialBMask = kSerialAMask << kSerialBShift;
constexpr UINT16 kSerialPairClear = 0xFF88;  // both serial fields
constexpr UINT16 kSerialPairCodes = 0x0070;  // A at 0x3F8 (0), B at 0x3E8 (7)
constexpr UINT16 kParallelMask = 0x0300;
constexpr UINT32 kParallelShift = 8;
constexpr UINT16 kFloppyMask = 0x1000;
constexpr UINT32 kFloppyShift = 12;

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

constexpr UINT16 kKeepAll = 0xFFFF;

constexpr UINT16 kFloppyAddresses[] = {0x3F0, 0x370};
constexpr UINT16 kParallelAddresses[] = {0x378, 0x278, 0x3BC};
constexpr UINT16 kSerialAddresses[] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
// Any of these places port A at 0x3F8 and port B at 0x3E8 and enables both.
constexpr UINT16 kSerialPairRequests[] = {0x3F8, 0x3E8, 0x2F8, 0x2E8, 0x2F0, 0x2E0};
constexpr UINT16 kGamePort200 = 0x200;
constexpr UINT16 kGamePort208 = 0x208;
constexpr UINT16 kPort2E = 0x2E;
constexpr UINT16 kPort4E = 0x4E;
constexpr UINT16 kPort62 = 0x62;
constexpr UINT16 kPort66 = 0x66;

constexpr UINT8 kSerialPortA = 0;
constexpr UINT8 kSerialPortB = 1;

constexpr UINT16 kGenericTargetMask = 0x0F00;

// What one request changes: register = (register AND mask) OR value.
struct DECODE_CHANGE {
  UINT16 DecodeAnd;
  UINT16 DecodeOr;
  UINT16 EnableAnd;
  UINT16 EnableOr;
  BOOLEAN Generic;  // the port goes to a generic range instead
};

constexpr DECODE_CHANGE kNoChange = {kKeepAll, 0, kKeepAll, 0, FALSE};

template <UINT32 Count>
UINT32 FindPort(const UINT16 (&List)[Count], UINT16 Port) {
  UINT32 Index = 0;
  while (Index < Count && List[Index] != Port) {
    Index++;
  }
  return Index;
}

template <UINT32 Count>
BOOLEAN IsInList(const UINT16 (&List)[Count], UINT16 Port) {
  return FindPort(List, Port) < Count;
}

DECODE_CHANGE EnableOnly(UINT16 EnableAnd, UINT16 EnableOr) {
  DECODE_CHANGE Change = kNoChange;
  Change.EnableAnd = EnableAnd;
  Change.EnableOr = EnableOr;
  return Change;
}

DECODE_CHANGE PlaceAndEnable(UINT16 DecodeAnd, UINT16 DecodeOr, UINT16 EnableBits) {
  DECODE_CHANGE Change = EnableOnly(kKeepAll, EnableBits);
  Change.DecodeAnd = DecodeAnd;
  Change.DecodeOr = DecodeOr;
  return Change;
}

EFI_STATUS FloppyChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == 0) {
    *Change = EnableOnly(static_cast<UINT16>(~kEnableFloppy), 0);
    return EFI_SUCCESS;
  }
  UINT32 Code = FindPort(kFloppyAddresses, Base);
  if (Code == sizeof(kFloppyAddresses) / sizeof(kFloppyAddresses[0])) {
    return EFI_UNSUPPORTED;
  }
  *Change = PlaceAndEnable(static_cast<UINT16>(~kFloppyMask),
                           static_cast<UINT16>(Code << kFloppyShift), kEnableFloppy);
  return EFI_SUCCESS;
}

EFI_STATUS KeyboardChange(UINT16 Base, DECODE_CHANGE* Change) {
  *Change = Base == 0 ? EnableOnly(static_cast<UINT16>(~kEnableKeyboard), 0)
                      : EnableOnly(kKeepAll, kEnableKeyboard);
  return EFI_SUCCESS;
}

EFI_STATUS SerialChange(UINT16 Base, UINT8 Param, DECODE_CHANGE* Change) {
  if (Param > kSerialPortB) {
    return EFI_UNSUPPORTED;
  }
  UINT16 EnableBit = Param == kSerialPortA ? kEnableSerialA : kEnableSerialB;
  if (Base == 0) {
    *Change = EnableOnly(static_cast<UINT16>(~EnableBit), 0);
    return EFI_SUCCESS;
  }
  if (IsInList(kSerialPairRequests, Base)) {
    *Change = PlaceAndEnable(kSerialPairClear, kSerialPairCodes, kEnableSerialA | kEnableSerialB);
    return EFI_SUCCESS;
  }
  UINT32 Code = FindPort(kSerialAddresses, Base);
  if (Code == sizeof(kSerialAddresses) / sizeof(kSerialAddresses[0])) {
    return EFI_UNSUPPORTED;
  }
  if (Param == kSerialPortA) {
    *Change = PlaceAndEnable(static_cast<UINT16>(~kSerialAMask), static_cast<UINT16>(Code),
                             kEnableSerialA);
  } else {
    *Change = PlaceAndEnable(static_cast<UINT16>(~kSerialBMask),
                             static_cast<UINT16>(Code << kSerialBShift), kEnableSerialB);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ParallelChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == 0) {
    *Change = EnableOnly(static_cast<UINT16>(~kEnableParallel), 0);
    return EFI_SUCCESS;
  }
  UINT32 Code = FindPort(kParallelAddresses, Base);
  if (Code == sizeof(kParallelAddresses) / sizeof(kParallelAddresses[0])) {
    return EFI_UNSUPPORTED;
  }
  *Change = PlaceAndEnable(static_cast<UINT16>(~kParallelMask),
                           static_cast<UINT16>(Code << kParallelShift), kEnableParallel);
  return EFI_SUCCESS;
}

EFI_STATUS GamePortChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == 0) {
    *Change = EnableOnly(static_cast<UINT16>(~(kEnableGame200 | kEnableGame208)), 0);
  } else if (Base == kGamePort200) {
    *Change = EnableOnly(kKeepAll, kEnableGame200);
  } else if (Base == kGamePort208) {
    *Change = EnableOnly(kKeepAll, kEnableGame208);
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OtherPortChange(UINT16 Base, DECODE_CHANGE* Change) {
  if (Base == 0) {
    return EFI_UNSUPPORTED;
  }
  if (Base == kPort2E) {
    *Change = EnableOnly(kKeepAll, kEnablePort2E);
  } else if (Base == kPort4E) {
    *Change = EnableOnly(kKeepAll, kEnablePort4E);
  } else if (Base >= kPort62 && Base <= kPort66) {
    *Change = EnableOnly(kKeepAll, kEnablePorts62To66);
  } else {
    *Change = kNoChange;
    Change->Generic = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetDecodeChange(UINT8 Device, UINT16 Base, UINT8 Param, DECODE_CHANGE* Change) {
  if (Device == kDecodeFloppy) {
    return FloppyChange(Base, Change);
  }
  if (Device >= kDecodeKeyboardFirst && Device <= kDecodeKeyboardLast) {
    return KeyboardChange(Base, Change);
  }
  if (Device == kDecodeSerial) {
    return SerialChange(Base, Param, Change);
  }
  if (Device == kDecodeParallel) {
    return ParallelChange(Base, Change);
  }
  if (Device == kDecodeGamePort) {
    return GamePortChange(Base, Change);
  }
  if (Device == kDecodeOther) {
    return OtherPortChange(Base, Change);
  }
  return EFI_UNSUPPORTED;
}

// Target 0 always; targets 1..3 only while enabled; none above.
BOOLEAN IsTargetAccepted(UINT32 Target, const SIDEBAND_ACCESS* Access) {
  if (Target == 0) {
    return TRUE;
  }
  return Target < kTargetCount && IsEspiTargetEnabled(Target, Access);
}

// A Param of 0 is a zero length on every target; it is never handed on, since
// the range code reads the value 0x0100 as 256 ports on target 0.
EFI_STATUS OpenGenericRange(UINT16 Base, UINT8 Param, DECODE_TYPE Type) {
  if (Param == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return SetGenericIoRangeFor(Base, static_cast<UINT16>(Param | (Type & kGenericTargetMask)));
}

UINT16 Apply(UINT16 Value, UINT16 AndMask, UINT16 OrValue) {
  return static_cast<UINT16>((Value & AndMask) | OrValue);
}

UINT32 MchBarAddress(UINT32 Offset) { return static_cast<UINT32>(GetMchBar()) + Offset; }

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
  if (!IsTargetAccepted(Target, &Access)) {
    return EFI_UNSUPPORTED;
  }
  // A failed generic range does not stop the rest, but is reported.
  EFI_STATUS GenericStatus = EFI_SUCCESS;
  if (Change.Generic) {
    GenericStatus = OpenGenericRange(Base, Param, Type);
  }
  UINT16 Ranges = PciCfgRead16(kLpcBridge + kIoDecodeRangesReg);
  WriteIoDecodeRanges(Apply(Ranges, Change.DecodeAnd, Change.DecodeOr));
  UINT16 Enables = PciCfgRead16(kLpcBridge + kIoEnablesReg[Target]);
  Status = WriteIoEnables(Target, Apply(Enables, Change.EnableAnd, Change.EnableOr), &Access);
  if (EFI_ERROR(GenericStatus)) {
    return GenericStatus;
  }
  return Status;
}

// Skipped entirely when the bridge already holds Value; the second bridge is
// never read.
VOID WriteIoDecodeRanges(UINT16 Value) {
  BOOLEAN Secondary = HasSecondaryLpc();
  UINT8 Bus = Secondary ? GetSecondaryBusNumber() : 0;
  if (PciCfgRead16(kLpcBridge + kIoDecodeRangesReg) == Value) {
    return;
  }
  cpu::PhysStore32(MchBarAddress(kIoDecodeRangesMirror), Value);
  PciCfgWrite16(kLpcBridge + kIoDecodeRangesReg, Value);
  if (Secondary) {
    PciCfgWrite16(LpcBridgeOnBus(Bus) + kIoDecodeRangesReg, Value);
  }
}

EFI_STATUS WriteIoEnables(UINT32 Target, UINT16 Enables, const SIDEBAND_ACCESS* Access) {
  if (Target >= kTargetCount) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Secondary = HasSecondaryLpc();
  UINT8 Bus = Secondary ? GetSecondaryBusNumber() : 0;
  UINT16 Current[kTargetCount] = {};
  Current[0] = PciCfgRead16(kLpcBridge + kIoEnablesReg[0]);
  for (UINT32 Other = 1; Other < kTargetCount; Other++) {
    if (IsEspiTargetEnabled(Other, Access)) {
      Current[Other] = PciCfgRead16(kLpcBridge + kIoEnablesReg[Other]);
    }
  }
  UINT16 Target0Value;
  if (Target == 0) {
    Target0Value = static_cast<UINT16>(Enables | Current[1] | Current[2] | Current[3]);
    if (Target0Value == Current[0]) {
      return EFI_SUCCESS;
    }
  } else {
    if (Enables == Current[Target]) {
      return EFI_SUCCESS;
    }
    Target0Value = static_cast<UINT16>(Current[0] | Enables);
  }
  cpu::PhysStore32(MchBarAddress(kTarget0IoEnablesMirror), Target0Value);
  PciCfgWrite16(kLpcBridge + kIoEnablesReg[0], Target0Value);
  if (Secondary) {
    PciCfgWrite16(LpcBridgeOnBus(Bus) + kIoEnablesReg[0], Target0Value);
  }
  if (Target != 0) {
    PciCfgWrite16(kLpcBridge + kIoEnablesReg[Target], Enables);
    if (Secondary) {
      PciCfgWrite16(LpcBridgeOnBus(Bus) + kIoEnablesReg[Target], Enables);
    }
  }
  return EFI_SUCCESS;
}
