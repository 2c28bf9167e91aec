// The simulated board. Memory-mapped accesses are routed by physical address
// (configuration window, sideband window, MCHBAR), port accesses by the
// primary LPC/eSPI bridge's decode registers, the way the hardware does it,
// not the way the module computes it.
#include "BoardModel.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace sim {

namespace {

// Physical address map.
constexpr uint32_t kCfgWindowBase = 0xC0000000;
constexpr uint32_t kCfgWindowLast = 0xDFFFFFFF;
constexpr uint32_t kSbWindowBase = 0xE0000000;
constexpr uint32_t kSbWindowLast = 0xEFFFFFFF;
constexpr uint32_t kMchbarSize = 0x8000;
constexpr uint32_t kMchbarSecondaryBusOffset = 0x6DA8;
constexpr uint32_t kMchbarEnable = 0x1;

// Configuration window offset fields.
constexpr uint32_t kCfgSegmentShift = 28;
constexpr uint32_t kCfgBusShift = 20;
constexpr uint32_t kCfgDeviceShift = 15;
constexpr uint32_t kCfgFunctionShift = 12;
constexpr uint32_t kCfgSpaceSize = 0x1000;

// Sideband window fields: port id in bits 23:16, offset bits 19:16 in 27:24.
constexpr uint32_t kSbPortShift = 16;
constexpr uint32_t kSbHighOffsetShift = 24;
constexpr uint32_t kPrivateOffsetMask = 0xFFFFF;

// PCI functions.
constexpr uint16_t kVendorId = 0x8086;
constexpr uint16_t kHostBridgeDeviceId = 0x7D01;
constexpr uint16_t kP2sbDeviceId = 0x7E20;
constexpr uint8_t kLpcDevice = 31;
constexpr uint8_t kLpcFunction = 0;
constexpr uint8_t kP2sbFunction = 1;
constexpr uint32_t kIdBytes = 4;  // vendor and device id, read-only
constexpr uint32_t kHostMchbarLow = 0x48;
constexpr uint32_t kHostMchbarHigh = 0x4C;
constexpr uint32_t kHostKind = 0xFC;
constexpr uint16_t kVariantMask = 0xFFE0;
constexpr uint16_t kSecondaryVariantA = 0xAE00;
constexpr uint16_t kSecondaryVariantB = 0xB700;
constexpr uint8_t kSocKindBusPlusOne = 4;

// LPC/eSPI bridge decode registers.
constexpr uint32_t kIoDecodeRanges = 0x80;
constexpr uint32_t kIoEnables[4] = {0x82, 0xA0, 0x200, 0x240};
constexpr uint32_t kGeneric0 = 0x84;  // target 0 slots 0..3 at +4 each
constexpr uint32_t kGenericTarget[4] = {0, 0xA4, 0x204, 0x244};
constexpr uint32_t kGenericEnable = 0x1;
constexpr uint32_t kGenericBaseMask = 0xFFFC;
constexpr uint32_t kGenericMaskShift = 18;  // mask bit 18+i: port bit 2+i ignored
constexpr uint32_t kGenericMaskBits = 0x3F;
constexpr uint32_t kGenericMaskPortShift = 2;

// P2SB message registers.
constexpr uint32_t kSbiAddress = 0xD0;
constexpr uint32_t kSbiData = 0xD4;
constexpr uint32_t kSbiStatus = 0xD8;
constexpr uint32_t kSbiRouting = 0xDA;
constexpr uint32_t kSbiExtAddress = 0xDC;
constexpr uint8_t kSbiBusy = 0x01;
constexpr uint8_t kSbiResponseMask = 0x06;
constexpr uint8_t kSbiResponseShift = 1;
constexpr uint8_t kSbiHardwareBits = kSbiBusy | kSbiResponseMask;
constexpr uint8_t kSbiKeptShift = 3;
constexpr uint8_t kSbiKeptMask = 0x0F;
constexpr uint32_t kSbiPortShift = 24;
constexpr uint32_t kSbiOffsetLowMask = 0xFFFF;
constexpr uint32_t kSbiExtShift = 16;
constexpr uint32_t kSbiByteEnableShift = 12;
constexpr uint32_t kSbiByteEnableMask = 0xF;
constexpr uint8_t kOpPrivateRead = 6;
constexpr uint8_t kOpPrivateWrite = 7;
constexpr uint8_t kOpMemoryWrite = 1;
constexpr uint8_t kOpPciWrite = 5;
constexpr uint8_t kOpOtherWrite = 0x13;

// eSPI target enables, port 0x6D.
constexpr uint8_t kEspiPort = 0x6D;
constexpr uint32_t kEspiTarget1Reg = 0xC210;
constexpr uint32_t kEspiTarget1Bit = 1u << 12;
constexpr uint32_t kEspiTarget2Reg = 0xC218;
constexpr uint32_t kEspiTarget3Reg = 0xC21C;
constexpr uint32_t kEspiTargetNBit = 1u << 0;

// Devices.
constexpr uint16_t kSuperIoIndex = 0x6E;
constexpr uint16_t kSuperIoData = 0x6F;
constexpr uint8_t kSuperIoLdnSelect = 0x07;
constexpr uint8_t kSuperIoFirstLdnReg = 0x30;
constexpr uint16_t kBoardCtlFirst = 0xE300;
constexpr uint16_t kBoardCtlLast = 0xE3FF;

constexpr uint8_t kAllOnes8 = 0xFF;

// Fixed decodes by enable bit.
constexpr uint16_t kSerialAddress[8] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
constexpr uint16_t kParallelAddress[3] = {0x378, 0x278, 0x3BC};
constexpr uint16_t kSerialPorts = 8;

struct PortSpan {
  uint16_t first;
  uint16_t count;
};

constexpr bool InSpan(uint16_t port, PortSpan span) {
  return port >= span.first && port - span.first < span.count;
}

// Whether the enables register `enables` (with the decode ranges register)
// opens a fixed decode covering `port`.
bool FixedDecode(uint16_t port, uint16_t enables, uint16_t ranges) {
  const auto on = [&](unsigned bit) { return (enables >> bit) & 1; };
  if (on(0) && InSpan(port, {kSerialAddress[ranges & 7], kSerialPorts})) return true;
  if (on(1) && InSpan(port, {kSerialAddress[(ranges >> 4) & 7], kSerialPorts})) return true;
  const unsigned lpt = (ranges >> 8) & 3;
  if (on(2) && lpt < 3 && InSpan(port, {kParallelAddress[lpt], uint16_t(lpt == 2 ? 4 : 8)})) {
    return true;
  }
  const uint16_t fdc = ((ranges >> 12) & 1) ? 0x370 : 0x3F0;
  if (on(3) && InSpan(port, {fdc, 8}) && port != fdc + 6) return true;  // +6 is not the FDC's
  if (on(8) && InSpan(port, {0x200, 8})) return true;
  if (on(9) && InSpan(port, {0x208, 8})) return true;
  if (on(10) && (port == 0x60 || port == 0x64)) return true;
  if (on(11) && (port == 0x62 || port == 0x66)) return true;
  if (on(12) && (port == 0x2E || port == 0x2F)) return true;
  if (on(13) && (port == 0x4E || port == 0x4F)) return true;
  return false;
}

// A generic range register: enable bit, port bits 15:2 against base bits
// 15:2 as written, mask bit 18+i makes port bit 2+i a don't-care.
bool GenericDecode(uint16_t port, uint32_t reg) {
  if ((reg & kGenericEnable) == 0) return false;
  const uint32_t ignored = ((reg >> kGenericMaskShift) & kGenericMaskBits) << kGenericMaskPortShift;
  return ((port ^ reg) & kGenericBaseMask & ~ignored) == 0;
}

enum class FnKind : uint8_t { HostBridge, Lpc, SecondaryLpc, P2sb, Blank };

struct PciFunction {
  FnKind kind;
  uint8_t bus;
  std::string name;  // "bb:dd.f", or "s:bb:dd.f" for a blank function
  std::array<uint8_t, kCfgSpaceSize> cfg{};
  uint32_t blankWindowOffset = 0;  // where a blank function's space starts
};

// A blank function's segment address: segment bit 32, bus, device, function.
constexpr uint64_t kSegmentBit = uint64_t{1} << 32;
constexpr uint64_t kFunctionAddressBits = 0x0FFFF000;

// Window offset of a function's configuration space: bits 27:12 as they are,
// the segment at bit 28 (each segment takes 256 MB of the window).
uint32_t FunctionWindowOffset(uint64_t segmentAddress) {
  const uint32_t segment = (segmentAddress & kSegmentBit) != 0 ? 1 : 0;
  return static_cast<uint32_t>(segmentAddress & kFunctionAddressBits) |
         (segment << kCfgSegmentShift);
}

std::string FunctionName(uint8_t bus, uint8_t dev, uint8_t fn) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X.%X", bus, dev, fn);
  return text;
}

void Put(std::array<uint8_t, kCfgSpaceSize>& cfg, uint32_t reg, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) cfg[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const std::array<uint8_t, kCfgSpaceSize>& cfg, uint32_t reg, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint32_t{cfg[reg + i]} << (8 * i);
  return v;
}

bool HasSecondary(uint16_t deviceId) {
  const uint16_t variant = deviceId & kVariantMask;
  return variant == kSecondaryVariantA || variant == kSecondaryVariantB;
}

uint32_t PrivKey(uint8_t port, uint32_t offset) {
  return (uint32_t{port} << 20) | (offset & kPrivateOffsetMask & ~3u);
}

constexpr std::string_view kMchbarName = "mchbar";
constexpr std::string_view kSuperIoName = "superio";
constexpr std::string_view kBoardCtlName = "boardctl";
constexpr std::string_view kTargetName[4] = {"target0", "target1", "target2", "target3"};

}  // namespace

std::string ValidateBoardConfig(const BoardConfig& c) {
  char text[160];
  for (const auto& [reg, value] : c.superIoChip) {
    if (reg >= kSuperIoFirstLdnReg) {
      std::snprintf(text, sizeof text,
                    "superIoChip: register 0x%02X is a logical-device register (0x30 and up)", reg);
      return text;
    }
  }
  for (const auto& [ldn, regs] : c.superIoLdn) {
    for (const auto& [reg, value] : regs) {
      if (reg < kSuperIoFirstLdnReg) {
        std::snprintf(text, sizeof text,
                      "superIoLdn[0x%02X]: register 0x%02X is a chip register (below 0x30)", ldn,
                      reg);
        return text;
      }
    }
  }
  if (c.p2sb.response > 3) {
    std::snprintf(text, sizeof text, "p2sb.response: %u is not a response code 0..3",
                  c.p2sb.response);
    return text;
  }
  if (c.p2sb.statusKeptBits > kSbiKeptMask) {
    std::snprintf(text, sizeof text, "p2sb.statusKeptBits: 0x%X does not fit in bits 6:3",
                  c.p2sb.statusKeptBits);
    return text;
  }
  for (uint64_t address : c.blankFunctions) {
    if ((address & ~(kSegmentBit | kFunctionAddressBits)) != 0) {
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
        if (offset > kPrivateOffsetMask || (offset & 3) != 0) {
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

struct BoardModel::Impl {
  explicit Impl(const BoardConfig& c, Trace& t) : config(c), trace(t) {
    BuildFunctions();
    mchbar.assign(kMchbarSize, 0);
    mchbar[kMchbarSecondaryBusOffset] = c.secondaryBusByte;
    BuildPrivate();
    BuildDevices();
    ResetP2sb();
  }

  const BoardConfig& config;
  Trace& trace;
  std::vector<PciFunction> functions;  // primary ones first: they win a bus clash
  std::optional<uint8_t> secondaryBus;
  std::vector<uint8_t> mchbar;
  std::unordered_map<uint32_t, uint32_t> priv;    // PrivKey -> dword
  std::unordered_map<uint32_t, uint32_t> privRo;  // PrivKey -> read-only bits
  std::array<bool, 256> portKnown{};
  std::array<std::string, 256> portName;

  // Super I/O.
  uint8_t sioIndex = 0;
  uint8_t sioLdn = 0;
  std::array<uint8_t, kSuperIoFirstLdnReg> sioChip{};
  std::map<uint8_t, SuperIoLdnState> sioLdns;
  // Board controller.
  std::array<uint8_t, 256> boardCtl{};

  // P2SB message engine.
  struct Message {
    uint8_t port;
    uint8_t opcode;
    uint32_t offset;
    uint8_t byteEnables;
    uint32_t data;
  };
  bool sbiBusy = false;
  bool sbiStuck = false;     // busy for ever in the current phase
  uint32_t sbiBusyLeft = 0;  // further status reads that show busy
  std::optional<Message> sbiPending;
  uint32_t sbiCompleted = 0;

  // Cheap repeat of the last status poll while the engine stays busy.
  struct Poll {
    bool armed = false;
    uint32_t address = 0;
    uint8_t width = 0;
    uint32_t value = 0;
    uint64_t stamp = 0;  // the trace's stamp right after the poll was recorded
  } poll;

  // ---- construction ----
  void AddFunction(FnKind kind, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t deviceId) {
    PciFunction f{kind, bus, FunctionName(bus, dev, fn), {}};
    Put(f.cfg, 0, kVendorId, 2);
    Put(f.cfg, 2, deviceId, 2);
    functions.push_back(std::move(f));
  }

  void BuildFunctions() {
    AddFunction(FnKind::HostBridge, 0, 0, 0, kHostBridgeDeviceId);
    Put(functions.back().cfg, kHostMchbarLow, config.mchbarReg, 4);
    functions.back().cfg[kHostKind] = config.socKind;
    AddFunction(FnKind::Lpc, 0, kLpcDevice, kLpcFunction, config.lpcDeviceId);
    PciFunction& lpc = functions.back();
    Put(lpc.cfg, kIoDecodeRanges, config.ioDecodeRanges, 2);
    for (int t = 0; t < 4; ++t) Put(lpc.cfg, kIoEnables[t], config.ioEnables[t], 2);
    for (int s = 0; s < 4; ++s) Put(lpc.cfg, kGeneric0 + 4 * s, config.genericRanges0[s], 4);
    for (int t = 1; t < 4; ++t) Put(lpc.cfg, kGenericTarget[t], config.genericRangesTarget[t], 4);
    if (config.p2sb.present) {
      AddFunction(FnKind::P2sb, 0, kLpcDevice, kP2sbFunction, kP2sbDeviceId);
      functions.back().cfg[kSbiStatus] = config.p2sb.statusKeptBits << kSbiKeptShift;
    }
    if (HasSecondary(config.lpcDeviceId)) {
      const uint8_t plus = config.socKind == kSocKindBusPlusOne ? 1 : 0;
      secondaryBus = static_cast<uint8_t>(config.secondaryBusByte + plus);
      AddFunction(FnKind::SecondaryLpc, *secondaryBus, kLpcDevice, kLpcFunction,
                  config.lpcDeviceId);
    }
    for (uint64_t address : config.blankFunctions) {
      const uint32_t offset = FunctionWindowOffset(address);
      char text[24];
      std::snprintf(text, sizeof text, "%u:%02X:%02X.%X", offset >> kCfgSegmentShift,
                    (offset >> kCfgBusShift) & 0xFF, (offset >> kCfgDeviceShift) & 0x1F,
                    (offset >> kCfgFunctionShift) & 0x7);
      PciFunction f{FnKind::Blank, 0, text, {}};
      f.blankWindowOffset = offset;
      functions.push_back(std::move(f));
    }
  }

  void AddPort(uint8_t port) { portKnown[port] = true; }

  void BuildPrivate() {
    for (unsigned port = 0; port < portName.size(); ++port) {
      char text[8];
      std::snprintf(text, sizeof text, "sb:%02X", port);
      portName[port] = text;
    }
    AddPort(kEspiPort);
    const auto& on = config.espiTargetEnabled;
    priv[PrivKey(kEspiPort, kEspiTarget1Reg)] = on[1] ? kEspiTarget1Bit : 0;
    priv[PrivKey(kEspiPort, kEspiTarget2Reg)] = on[2] ? kEspiTargetNBit : 0;
    priv[PrivKey(kEspiPort, kEspiTarget3Reg)] = on[3] ? kEspiTargetNBit : 0;
    for (const auto& [port, regs] : config.privateRegs) {
      AddPort(port);
      for (const auto& [offset, value] : regs) priv[PrivKey(port, offset)] = value;
    }
    for (const auto& [port, regs] : config.privateReadOnly) {
      AddPort(port);
      for (const auto& [offset, mask] : regs) privRo[PrivKey(port, offset)] = mask;
    }
  }

  void BuildDevices() {
    for (const auto& [reg, value] : config.superIoChip) sioChip[reg] = value;
    sioLdn = sioChip[kSuperIoLdnSelect];
    for (const auto& [ldn, regs] : config.superIoLdn) {
      for (const auto& [reg, value] : regs) sioLdns[ldn].regs[reg] = value;
    }
    boardCtl = config.boardController;
  }

  void ResetP2sb() {
    if (config.p2sb.stuck == P2sbStuck::BeforeStart) {
      sbiBusy = sbiStuck = true;
    } else if (config.p2sb.busyReads > 0) {
      sbiBusy = true;
      sbiBusyLeft = config.p2sb.busyReads;
    }
  }

  // ---- PCI configuration ----
  PciFunction* FindFunction(uint32_t windowOffset) {
    if (PciFunction* f = FindModelledFunction(windowOffset)) return f;
    for (PciFunction& f : functions) {
      if (f.kind == FnKind::Blank && f.blankWindowOffset == (windowOffset & ~(kCfgSpaceSize - 1)))
        return &f;
    }
    return nullptr;
  }

  PciFunction* FindModelledFunction(uint32_t windowOffset) {
    if ((windowOffset >> kCfgSegmentShift) != 0) return nullptr;  // all on segment 0
    const uint8_t bus = (windowOffset >> kCfgBusShift) & 0xFF;
    const uint8_t dev = (windowOffset >> kCfgDeviceShift) & 0x1F;
    const uint8_t fn = (windowOffset >> kCfgFunctionShift) & 0x7;
    for (PciFunction& f : functions) {
      if (f.kind == FnKind::Blank) continue;
      const bool at =
          f.bus == bus && (f.kind == FnKind::HostBridge
                               ? dev == 0 && fn == 0
                               : dev == kLpcDevice &&
                                     fn == (f.kind == FnKind::P2sb ? kP2sbFunction : kLpcFunction));
      if (at) return &f;
    }
    return nullptr;
  }

  uint8_t CfgReadByte(PciFunction& f, uint32_t reg) const {
    if (f.kind == FnKind::P2sb && reg == kSbiStatus) {
      return static_cast<uint8_t>((f.cfg[reg] & ~kSbiBusy) | (sbiBusy ? kSbiBusy : 0));
    }
    return f.cfg[reg];
  }

  void CfgWriteByte(PciFunction& f, uint32_t reg, uint8_t value) {
    if (reg < kIdBytes || f.kind == FnKind::Blank) return;
    if (f.kind == FnKind::HostBridge && reg == kHostKind) return;
    if (f.kind == FnKind::P2sb && reg == kSbiStatus) {
      f.cfg[reg] =
          static_cast<uint8_t>((f.cfg[reg] & kSbiHardwareBits) | (value & ~kSbiHardwareBits));
      return;
    }
    f.cfg[reg] = value;
  }

  static bool Covers(uint32_t reg, uint8_t width, uint32_t target) {
    return target >= reg && target < reg + width;
  }

  // ---- P2SB message engine ----
  PciFunction* P2sb() {
    for (PciFunction& f : functions) {
      if (f.kind == FnKind::P2sb) return &f;
    }
    return nullptr;
  }

  void StartMessage(PciFunction& p) {
    const uint32_t address = Get(p.cfg, kSbiAddress, 4);
    const uint32_t ext = Get(p.cfg, kSbiExtAddress, 4);
    const uint16_t routing = static_cast<uint16_t>(Get(p.cfg, kSbiRouting, 2));
    Message m{static_cast<uint8_t>(address >> kSbiPortShift), p.cfg[kSbiStatus + 1],
              (ext << kSbiExtShift) | (address & kSbiOffsetLowMask),
              static_cast<uint8_t>((routing >> kSbiByteEnableShift) & kSbiByteEnableMask),
              Get(p.cfg, kSbiData, 4)};
    sbiPending = m;
    p.cfg[kSbiStatus] &= static_cast<uint8_t>(~kSbiResponseMask);
    sbiBusy = true;
    if (config.p2sb.stuck == P2sbStuck::AfterStart) {
      sbiStuck = true;
    } else if (config.p2sb.busyReads > 0) {
      sbiBusyLeft = config.p2sb.busyReads;
    } else {
      Complete(p);
    }
  }

  static bool IsWriteOpcode(uint8_t op) {
    return op == kOpMemoryWrite || op == kOpPciWrite || op == kOpPrivateWrite ||
           op == kOpOtherWrite;
  }

  // Executes the pending message: the response, the data register, and for
  // private configuration opcodes the same registers the window reaches.
  void Complete(PciFunction& p) {
    sbiBusy = false;
    if (!sbiPending) return;
    const Message m = *sbiPending;
    sbiPending.reset();
    ++sbiCompleted;
    const uint8_t response = config.p2sb.response;
    p.cfg[kSbiStatus] = static_cast<uint8_t>((p.cfg[kSbiStatus] & ~kSbiResponseMask) |
                                             (response << kSbiResponseShift));
    if (response != 0) return;
    if (IsWriteOpcode(m.opcode)) {
      if (m.opcode == kOpPrivateWrite && portKnown[m.port])
        WritePrivateLanes(m.port, m.offset, m.data, m.byteEnables);
      return;
    }
    uint32_t data = 0xFFFFFFFF;  // nothing behind memory and PCI opcodes, nor unknown ports
    if (m.opcode == kOpPrivateRead && portKnown[m.port]) {
      data = ReadPrivateLanes(m.port, m.offset, m.byteEnables);
    }
    if (config.p2sb.data) data = *config.p2sb.data;
    Put(p.cfg, kSbiData, data, 4);
  }

  // One status read seen: the countdown of a busy engine moves on.
  void StatusRead(PciFunction& p) {
    if (!sbiBusy || sbiStuck) return;
    if (sbiBusyLeft > 0) --sbiBusyLeft;
    if (sbiBusyLeft == 0) Complete(p);
  }

  // ---- private registers ----
  uint8_t PrivByte(uint8_t port, uint32_t offset) const {
    const auto it = priv.find(PrivKey(port, offset));
    const uint32_t dword = it == priv.end() ? 0 : it->second;
    return static_cast<uint8_t>(dword >> (8 * (offset & 3)));
  }

  void PrivWriteByte(uint8_t port, uint32_t offset, uint8_t value) {
    const uint32_t key = PrivKey(port, offset);
    const unsigned shift = 8 * (offset & 3);
    const auto ro = privRo.find(key);
    const uint32_t fixed = (ro == privRo.end() ? 0 : ro->second) | ~(0xFFu << shift);
    uint32_t& dword = priv[key];
    dword = (dword & fixed) | ((uint32_t{value} << shift) & ~fixed);
  }

  // Messages address a dword: offset bits 1:0 play no part; a lane whose
  // byte enable is clear is neither read (reads 0) nor written.
  uint32_t ReadPrivateLanes(uint8_t port, uint32_t offset, uint8_t enables) const {
    uint32_t v = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      if (enables & (1u << lane))
        v |= uint32_t{PrivByte(port, (offset & ~3u) + lane)} << (8 * lane);
    }
    return v;
  }

  void WritePrivateLanes(uint8_t port, uint32_t offset, uint32_t data, uint8_t enables) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      if (enables & (1u << lane)) {
        PrivWriteByte(port, (offset & ~3u) + lane, static_cast<uint8_t>(data >> (8 * lane)));
      }
    }
  }

  static uint8_t SbPort(uint32_t address) { return (address >> kSbPortShift) & 0xFF; }
  static uint32_t SbOffset(uint32_t address) {
    return (((address >> kSbHighOffsetShift) & 0xF) << 16) | (address & 0xFFFF);
  }

  // ---- MCHBAR ----
  std::optional<uint32_t> MchbarBase() const {
    const PciFunction& host = functions.front();
    const uint32_t low = Get(host.cfg, kHostMchbarLow, 4);
    if ((low & kMchbarEnable) == 0 || Get(host.cfg, kHostMchbarHigh, 4) != 0) return std::nullopt;
    return low & ~kMchbarEnable;
  }

  bool InMchbar(uint32_t address) const {
    const auto base = MchbarBase();
    return base && address >= *base && address - *base < kMchbarSize;
  }

  static void CheckWidth(const char* what, uint32_t address, uint8_t width) {
    if (width == 1 || width == 2 || width == 4) return;
    std::fprintf(stderr, "BoardModel::%s at 0x%08X: width %u is not 1, 2 or 4 bytes\n", what,
                 address, width);
    std::abort();
  }

  // ---- memory routing ----
  struct Route {
    Region region;
    std::string_view device;
  };

  Route RouteMem(uint32_t address) {
    if (address >= kCfgWindowBase && address <= kCfgWindowLast) {
      const PciFunction* f = FindFunction(address - kCfgWindowBase);
      return {Region::PciConfig, f ? std::string_view(f->name) : std::string_view()};
    }
    if (address >= kSbWindowBase && address <= kSbWindowLast) {
      const uint8_t port = SbPort(address);
      if (portKnown[port]) return {Region::Sideband, portName[port]};
      return {Region::Unmapped, portName[port]};  // no such port: nothing answers
    }
    if (InMchbar(address)) return {Region::Mchbar, kMchbarName};
    return {Region::Unmapped, {}};
  }

  // One byte of an access, read within the region the access started in.
  uint8_t MemReadByte(Region region, uint32_t address) {
    switch (region) {
      case Region::PciConfig: {
        if (address < kCfgWindowBase || address > kCfgWindowLast) return kAllOnes8;
        PciFunction* f = FindFunction(address - kCfgWindowBase);
        return f ? CfgReadByte(*f, address & (kCfgSpaceSize - 1)) : kAllOnes8;
      }
      case Region::Sideband:
        if (address < kSbWindowBase || address > kSbWindowLast || !portKnown[SbPort(address)]) {
          return kAllOnes8;
        }
        return PrivByte(SbPort(address), SbOffset(address));
      case Region::Mchbar:
        return InMchbar(address) ? mchbar[address - *MchbarBase()] : kAllOnes8;
      default:
        return kAllOnes8;
    }
  }

  void MemWriteByte(Region region, uint32_t address, uint8_t value) {
    switch (region) {
      case Region::PciConfig:
        if (address >= kCfgWindowBase && address <= kCfgWindowLast) {
          if (PciFunction* f = FindFunction(address - kCfgWindowBase)) {
            CfgWriteByte(*f, address & (kCfgSpaceSize - 1), value);
          }
        }
        return;
      case Region::Sideband:
        if (address >= kSbWindowBase && address <= kSbWindowLast && portKnown[SbPort(address)]) {
          PrivWriteByte(SbPort(address), SbOffset(address), value);
        }
        return;
      case Region::Mchbar:
        if (InMchbar(address)) mchbar[address - *MchbarBase()] = value;
        return;
      default:
        return;
    }
  }

  // The P2SB function when this configuration access touches its status byte.
  PciFunction* P2sbStatusAccess(Region region, uint32_t address, uint8_t width) {
    if (region != Region::PciConfig) return nullptr;
    PciFunction* f = FindFunction(address - kCfgWindowBase);
    if (f == nullptr || f->kind != FnKind::P2sb) return nullptr;
    return Covers(address & (kCfgSpaceSize - 1), width, kSbiStatus) ? f : nullptr;
  }

  // A repeat of a busy status poll: same value, one more count, nothing
  // built. Kept small so the poll loop of a wait costs a few nanoseconds.
  uint32_t Load(uint32_t address, uint8_t width) {
    if (poll.armed && address == poll.address && width == poll.width &&
        trace.Stamp() == poll.stamp && (sbiStuck || sbiBusyLeft > 1)) {
      if (!sbiStuck) --sbiBusyLeft;
      trace.CountLastAgain();
      return poll.value;
    }
    return RoutedLoad(address, width);
  }

  [[gnu::noinline]] uint32_t RoutedLoad(uint32_t address, uint8_t width) {
    CheckWidth("Load", address, width);
    poll.armed = false;
    const Route r = RouteMem(address);
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value |= uint32_t{MemReadByte(r.region, address + i)} << (8 * i);
    }
    PciFunction* p2sb = P2sbStatusAccess(r.region, address, width);
    if (p2sb != nullptr) StatusRead(*p2sb);
    if (!trace.RepeatRead(Space::Mem, width, address, value, r.region, r.device)) {
      trace.Record(
          {Space::Mem, Op::Read, width, address, value, 1, r.region, std::string(r.device)});
    }
    if (p2sb != nullptr && sbiBusy) poll = {true, address, width, value, trace.Stamp()};
    return value;
  }

  void Store(uint32_t address, uint8_t width, uint32_t value) {
    CheckWidth("Store", address, width);
    poll.armed = false;
    const Route r = RouteMem(address);
    const bool wasBusy = sbiBusy;
    for (unsigned i = 0; i < width; ++i) {
      MemWriteByte(r.region, address + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    if (PciFunction* p = P2sbStatusAccess(r.region, address, width)) {
      const unsigned lane = kSbiStatus - (address & (kCfgSpaceSize - 1));
      if (((value >> (8 * lane)) & kSbiBusy) && !wasBusy) StartMessage(*p);
    }
    trace.Record(
        {Space::Mem, Op::Write, width, address, value, 1, r.region, std::string(r.device)});
  }

  // ---- I/O space ----
  uint16_t Lpc16(uint32_t reg) const {
    return static_cast<uint16_t>(Get(functions[1].cfg, reg, 2));
  }
  uint32_t Lpc32(uint32_t reg) const { return Get(functions[1].cfg, reg, 4); }

  bool EspiTargetOn(int t) const {
    switch (t) {
      case 1:
        return (PrivDword(kEspiPort, kEspiTarget1Reg) & kEspiTarget1Bit) != 0;
      case 2:
        return (PrivDword(kEspiPort, kEspiTarget2Reg) & kEspiTargetNBit) != 0;
      case 3:
        return (PrivDword(kEspiPort, kEspiTarget3Reg) & kEspiTargetNBit) != 0;
      default:
        return true;
    }
  }

  uint32_t PrivDword(uint8_t port, uint32_t offset) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= uint32_t{PrivByte(port, offset + i)} << (8 * i);
    return v;
  }

  // Target 1..3 windows are looked at first: target 0's enables hold the
  // union of all targets' bits, the per-target registers say where it goes.
  int DecodeTarget(uint16_t port) const {
    const uint16_t ranges = Lpc16(kIoDecodeRanges);
    for (int t = 1; t < 4; ++t) {
      if (!EspiTargetOn(t)) continue;
      if (FixedDecode(port, Lpc16(kIoEnables[t]), ranges) ||
          GenericDecode(port, Lpc32(kGenericTarget[t]))) {
        return t;
      }
    }
    if (FixedDecode(port, Lpc16(kIoEnables[0]), ranges)) return 0;
    for (int s = 0; s < 4; ++s) {
      if (GenericDecode(port, Lpc32(kGeneric0 + 4 * s))) return 0;
    }
    return -1;
  }

  Route RouteIo(uint16_t port) const {
    const int target = DecodeTarget(port);
    if (target < 0) return {Region::Undecoded, {}};
    if (target > 0) return {Region::Undecoded, kTargetName[target]};
    if (port == kSuperIoIndex || port == kSuperIoData) return {Region::SuperIo, kSuperIoName};
    if (port >= kBoardCtlFirst && port <= kBoardCtlLast) {
      return {Region::BoardController, kBoardCtlName};
    }
    return {Region::Undecoded, kTargetName[0]};
  }

  uint8_t SuperIoRead(uint16_t port) const {
    if (port == kSuperIoIndex) return sioIndex;
    if (sioIndex == kSuperIoLdnSelect) return sioLdn;
    if (sioIndex < kSuperIoFirstLdnReg) return sioChip[sioIndex];
    const auto ldn = sioLdns.find(sioLdn);
    if (ldn == sioLdns.end()) return 0;
    const auto reg = ldn->second.regs.find(sioIndex);
    return reg == ldn->second.regs.end() ? 0 : reg->second;
  }

  void SuperIoWrite(uint16_t port, uint8_t value) {
    if (port == kSuperIoIndex) {
      sioIndex = value;
    } else if (sioIndex == kSuperIoLdnSelect) {
      sioLdn = sioChip[kSuperIoLdnSelect] = value;
      sioLdns[value].selected = true;
    } else if (sioIndex < kSuperIoFirstLdnReg) {
      sioChip[sioIndex] = value;
    } else {
      sioLdns[sioLdn].regs[sioIndex] = value;
    }
  }

  uint8_t PortIn(uint16_t port) {
    poll.armed = false;
    const Route r = RouteIo(port);
    uint8_t value = kAllOnes8;
    if (r.region == Region::SuperIo) value = SuperIoRead(port);
    if (r.region == Region::BoardController) value = boardCtl[port - kBoardCtlFirst];
    if (!trace.RepeatRead(Space::Io, 1, port, value, r.region, r.device)) {
      trace.Record({Space::Io, Op::Read, 1, port, value, 1, r.region, std::string(r.device)});
    }
    return value;
  }

  void PortOut(uint16_t port, uint8_t value) {
    poll.armed = false;
    const Route r = RouteIo(port);
    if (r.region == Region::SuperIo) SuperIoWrite(port, value);
    if (r.region == Region::BoardController) boardCtl[port - kBoardCtlFirst] = value;
    trace.Record({Space::Io, Op::Write, 1, port, value, 1, r.region, std::string(r.device)});
  }

  LpcState LpcOf(const PciFunction& f) const {
    LpcState s{};
    s.ioDecodeRanges = static_cast<uint16_t>(Get(f.cfg, kIoDecodeRanges, 2));
    for (int t = 0; t < 4; ++t)
      s.ioEnables[t] = static_cast<uint16_t>(Get(f.cfg, kIoEnables[t], 2));
    for (int i = 0; i < 4; ++i) s.genericRanges0[i] = Get(f.cfg, kGeneric0 + 4 * i, 4);
    for (int t = 1; t < 4; ++t) s.genericRangesTarget[t] = Get(f.cfg, kGenericTarget[t], 4);
    return s;
  }
};

namespace {

BoardConfig Checked(const BoardConfig& config) {
  const std::string problem = ValidateBoardConfig(config);
  if (!problem.empty()) throw std::invalid_argument("board description: " + problem);
  return config;
}

}  // namespace

BoardModel::BoardModel(const BoardConfig& config)
    : config_(Checked(config)), impl_(std::make_shared<Impl>(config_, trace_)) {}

uint32_t BoardModel::Load(uint32_t address, uint8_t width) { return impl_->Load(address, width); }
void BoardModel::Store(uint32_t address, uint8_t width, uint32_t value) {
  impl_->Store(address, width, value);
}
uint8_t BoardModel::PortIn(uint16_t port) { return impl_->PortIn(port); }
void BoardModel::PortOut(uint16_t port, uint8_t value) { impl_->PortOut(port, value); }

LpcState BoardModel::Lpc() const { return impl_->LpcOf(impl_->functions[1]); }

std::optional<LpcState> BoardModel::SecondaryLpc() const {
  for (const PciFunction& f : impl_->functions) {
    if (f.kind == FnKind::SecondaryLpc) return impl_->LpcOf(f);
  }
  return std::nullopt;
}

std::optional<uint8_t> BoardModel::SecondaryBus() const { return impl_->secondaryBus; }

uint32_t BoardModel::MchbarBase() const {
  return Get(impl_->functions.front().cfg, kHostMchbarLow, 4) & ~kMchbarEnable;
}

uint32_t BoardModel::Mchbar32(uint32_t offset) const {
  if (offset > kMchbarSize - 4) return 0xFFFFFFFF;
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t{impl_->mchbar[offset + i]} << (8 * i);
  return v;
}

uint32_t BoardModel::EspiReg(uint32_t offset) const { return PrivateReg(kEspiPort, offset); }

uint32_t BoardModel::PrivateReg(uint8_t portId, uint32_t offset) const {
  return impl_->PrivDword(portId, offset);
}

uint8_t BoardModel::SuperIoChipReg(uint8_t reg) const {
  if (reg == kSuperIoLdnSelect) return impl_->sioLdn;
  return reg < kSuperIoFirstLdnReg ? impl_->sioChip[reg] : 0;
}

std::map<uint8_t, SuperIoLdnState> BoardModel::SuperIoLdns() const { return impl_->sioLdns; }

uint8_t BoardModel::BoardControllerReg(uint16_t port) const {
  if (port < kBoardCtlFirst || port > kBoardCtlLast) return kAllOnes8;
  return impl_->boardCtl[port - kBoardCtlFirst];
}

bool BoardModel::DecodesOnTarget0(uint16_t port) const { return impl_->DecodeTarget(port) == 0; }
int BoardModel::DecodeTarget(uint16_t port) const { return impl_->DecodeTarget(port); }
bool BoardModel::P2sbBusy() const { return impl_->sbiBusy; }
uint32_t BoardModel::P2sbMessagesCompleted() const { return impl_->sbiCompleted; }

namespace {
BoardModel* g_activeBoard = nullptr;
}  // namespace

void SetActiveBoard(BoardModel* board) { g_activeBoard = board; }
BoardModel* ActiveBoard() { return g_activeBoard; }

}  // namespace sim
