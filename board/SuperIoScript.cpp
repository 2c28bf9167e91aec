// The Super I/O bring-up script and the interpreter that runs it.
#include "ProcessorPrimitives.h"
#include "board/BoardIo.h"

namespace {

// Super I/O configuration interface.
constexpr UINT16 kSioIndexPort = 0x6E;
constexpr UINT16 kSioDataPort = 0x6F;

// Configuration registers.
constexpr UINT8 kSioRegLogicalDevice = 0x07;
constexpr UINT8 kSioRegChipConfig23 = 0x23;
constexpr UINT8 kSioRegActivate = 0x30;
constexpr UINT8 kSioRegIoBaseHigh = 0x60;
constexpr UINT8 kSioRegIoBaseLow = 0x61;

constexpr UINT8 kSioLdnSerial1 = 0x01;
constexpr UINT8 kSioLdn6 = 0x06;
constexpr UINT8 kSioDeactivate = 0x00;
constexpr UINT8 kSioActivate = 0x01;
constexpr UINT16 kSerial1IoBase = 0x03F8;

constexpr UINT8 kWrite = 0x00;  // AndMask 0: plain write of OrValue
constexpr UINT8 kKeepBits7To1 = 0xFE;
constexpr UINT8 kBit0 = 0x01;

constexpr IO_SCRIPT_ENTRY Select(UINT8 Register) { return {kSioIndexPort, kWrite, Register}; }
constexpr IO_SCRIPT_ENTRY Write(UINT8 Value) { return {kSioDataPort, kWrite, Value}; }

}  // namespace

// Chip register 0x23 bit 0 set; logical device 6 off; logical device 1 at
// 0x3F8 (low byte before high byte), activated last.
constexpr IO_SCRIPT_ENTRY SuperIoScript[] = {
    Select(kSioRegChipConfig23),  {kSioDataPort, kKeepBits7To1, kBit0},
    Select(kSioRegLogicalDevice), Write(kSioLdn6),
    Select(kSioRegActivate),      Write(kSioDeactivate),
    Select(kSioRegLogicalDevice), Write(kSioLdnSerial1),
    Select(kSioRegIoBaseLow),     Write(static_cast<UINT8>(kSerial1IoBase & 0xFF)),
    Select(kSioRegIoBaseHigh),    Write(static_cast<UINT8>(kSerial1IoBase >> 8)),
    Select(kSioRegActivate),      Write(kSioActivate),
};
constexpr UINT32 kSuperIoScriptCount = sizeof(SuperIoScript) / sizeof(SuperIoScript[0]);

VOID RunIoScript(const IO_SCRIPT_ENTRY* Script, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const IO_SCRIPT_ENTRY& Entry = Script[Index];
    UINT8 Value = Entry.OrValue;
    if (Entry.AndMask != 0) {
      Value = static_cast<UINT8>((cpu::PortIn8(Entry.Port) & Entry.AndMask) | Entry.OrValue);
    }
    cpu::PortOut8(Entry.Port, Value);
  }
}
