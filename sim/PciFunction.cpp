#include "PciFunction.h"

#include <cstdio>

namespace sim {

namespace {

namespace window = hw::cfgwindow;

uint32_t BlankWindowOffset(uint64_t segmentAddress) {
  const uint32_t segment = (segmentAddress & kSegmentAddressSegmentBit) != 0 ? 1 : 0;
  return static_cast<uint32_t>(segmentAddress & kSegmentAddressFunctionBits) |
         window::Segment::Set(0, segment);
}

}  // namespace

uint32_t GetConfig(const ConfigSpace& cfg, uint32_t reg, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint32_t{cfg[reg + i]} << (8 * i);
  return value;
}

void PutConfig(ConfigSpace& cfg, uint32_t reg, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) cfg[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

PciFunction& PciFunctions::Add(FunctionKind kind, uint8_t bus, uint8_t device, uint8_t function,
                               uint16_t deviceId) {
  char name[16];
  std::snprintf(name, sizeof name, "%02X:%02X.%X", bus, device, function);
  PciFunction& f =
      functions_.emplace_back(PciFunction{kind, window::Offset(bus, device, function), name, {}});
  PutConfig(f.cfg, hw::pci::kVendorId, hw::pci::kIntelVendor, 2);
  PutConfig(f.cfg, hw::pci::kDeviceId, deviceId, 2);
  return f;
}

void PciFunctions::AddBlank(uint64_t segmentAddress) {
  const uint32_t offset = BlankWindowOffset(segmentAddress);
  char name[24];
  std::snprintf(name, sizeof name, "%u:%02X:%02X.%X", window::Segment::Get(offset),
                window::Bus::Get(offset), window::Device::Get(offset),
                window::Function::Get(offset));
  functions_.push_back(PciFunction{FunctionKind::Blank, offset, name, {}});
}

PciFunction* PciFunctions::At(uint32_t offset) {
  const uint32_t start = offset & ~(window::kSpaceBytes - 1);
  for (PciFunction& f : functions_) {
    if (f.kind != FunctionKind::Blank && f.windowOffset == start) return &f;
  }
  for (PciFunction& f : functions_) {
    if (f.kind == FunctionKind::Blank && f.windowOffset == start) return &f;
  }
  return nullptr;
}

PciFunction* PciFunctions::Find(FunctionKind kind) {
  for (PciFunction& f : functions_) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

const PciFunction* PciFunctions::Find(FunctionKind kind) const {
  return const_cast<PciFunctions*>(this)->Find(kind);
}

}  // namespace sim
