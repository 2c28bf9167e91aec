#include "BoardConfig.h"

#include <cstdio>

#include "PciFunction.h"

namespace sim {

namespace {

// The configuration window's place: aligned, clear of low memory, and both
// segments below the sideband window.
constexpr uint32_t kCfgWindowBytes = hw::cfgwindow::kSegments * hw::cfgwindow::kSegmentBytes;
constexpr uint32_t kCfgWindowAlign = hw::cfgwindow::kSegmentBytes;
constexpr uint32_t kCfgWindowLowest = 0x80000000;
constexpr uint8_t kLastResponseCode = hw::p2sb::StatusResponse::kMax;

}  // namespace

std::string ValidateBoardConfig(const BoardConfig& c) {
  char text[200];
  // Enabled or not, the module writes its mirrors at this base.
  const uint32_t mchbar = c.mchbarReg & ~hw::host::MchbarEnable::kMask;
  if (uint64_t{mchbar} + kMchbarBytes > kFirmwareMemoryBase) {
    std::snprintf(text, sizeof text,
                  "mchbarReg 0x%08X puts the 0x%X-byte MCHBAR block over 0x%08X..0xFFFFFFFF, "
                  "the firmware's stack, PEI core memory and flash",
                  c.mchbarReg, kMchbarBytes, kFirmwareMemoryBase);
    return text;
  }
  for (const auto& [reg, value] : c.superIoChip) {
    if (reg >= hw::superio::kFirstLdnReg) {
      std::snprintf(text, sizeof text,
                    "superIoChip: register 0x%02X is a logical-device register (0x30 and up)", reg);
      return text;
    }
  }
  for (const auto& [ldn, regs] : c.superIoLdn) {
    for (const auto& [reg, value] : regs) {
      if (reg < hw::superio::kFirstLdnReg) {
        std::snprintf(text, sizeof text,
                      "superIoLdn[0x%02X]: register 0x%02X is a chip register (below 0x30)", ldn,
                      reg);
        return text;
      }
    }
  }
  if (c.cfgWindowBase % kCfgWindowAlign != 0 || c.cfgWindowBase < kCfgWindowLowest ||
      c.cfgWindowBase > hw::sbwindow::kBase - kCfgWindowBytes) {
    std::snprintf(text, sizeof text,
                  "cfgWindowBase 0x%08X is not a multiple of 0x10000000 in "
                  "0x80000000..0xC0000000 (its two segments end below the sideband window)",
                  c.cfgWindowBase);
    return text;
  }
  if (c.p2sb.response > kLastResponseCode) {
    std::snprintf(text, sizeof text, "p2sb.response: %u is not a response code 0..3",
                  c.p2sb.response);
    return text;
  }
  if (c.p2sb.statusKeptBits > hw::p2sb::StatusKept::kMax) {
    std::snprintf(text, sizeof text, "p2sb.statusKeptBits: 0x%X does not fit in bits 6:3",
                  c.p2sb.statusKeptBits);
    return text;
  }
  for (uint64_t address : c.blankFunctions) {
    if ((address & ~(kSegmentAddressSegmentBit | kSegmentAddressFunctionBits)) != 0) {
      std::snprintf(text, sizeof text,
                    "blankFunctions: 0x%llX is not a function's segment address (bits set "
                    "outside 32 and 27:12)",
                    static_cast<unsigned long long>(address));
      return text;
    }
  }
  for (const auto* table : {&c.privateRegs, &c.privateReadOnly}) {
    for (const auto& [port, regs] : *table) {
      for (const auto& [offset, value] : regs) {
        if (offset > hw::sbwindow::kPrivateOffsetMask || (offset & 3) != 0) {
          std::snprintf(text, sizeof text,
                        "private register 0x%X of port 0x%02X: not a dword offset below 0x100000",
                        offset, port);
          return text;
        }
      }
    }
  }
  return "";
}

}  // namespace sim
