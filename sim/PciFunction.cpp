/*
 * Keeps a board's PCI functions in one vector and looks them up by window offset or by kind. Add
 * and AddBlank turn an address into the offset where the function's space starts, and At rounds an
 * access down to such a start to find its owner. Both can move the elements, so pointers from At
 * and Find last no longer than the next addition.
 */
#include "PciFunction.h"

#include <cstdio>

namespace sim {

namespace {

namespace window = hw::cfgwindow;

uint32_t BlankWindowOffset(uint64_t segmentAddress) {
  const uint32_t segment = (segmentAddress & kSegmentAddressSegmentBit) != 0 ? 1 : 0;
  // The function bits carry over unchanged: 0x1000F8000 gives 0xF8000 with segment 1 set.
  return static_cast<uint32_t>(segmentAddress & kSegmentAddressFunctionBits) |
         window::Segment::Set(0, segment);
}

}  // namespace

PciFunction& PciFunctions::Add(FunctionKind kind, uint8_t bus, uint8_t device, uint8_t function,
                               uint16_t deviceId) {
  char name[16];
  std::snprintf(name, sizeof name, "%02X:%02X.%X", bus, device, function);
  PciFunction& f =
      functions_.emplace_back(PciFunction{kind, window::Offset(bus, device, function), name, {}});
  Write<hw::pci::VendorId>(f.cfg, hw::pci::VendorId::FromRaw(hw::pci::kIntelVendor));
  Write<hw::pci::DeviceId>(f.cfg, hw::pci::DeviceId::FromRaw(deviceId));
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
  // With 4 KiB spaces, offset 0xF8040 becomes 0xF8000.
  const uint32_t start = offset & ~(window::kSpaceBytes - 1);
  // Two passes, so that a modelled function wins even over a blank one added earlier.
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
