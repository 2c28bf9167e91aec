#include "PortDecode.h"

namespace sim {

namespace {

namespace lpc = hw::lpc;
using Ranges = hw::lpc::IoDecodeRanges;
using Enables = hw::lpc::IoEnables;

bool InSpan(uint16_t port, uint16_t first, uint16_t count) {
  return port >= first && port - first < count;
}

bool EitherOf(uint16_t port, const hw::lpc::PortPair& pair) {
  return port == pair[0] || port == pair[1];
}

}  // namespace

bool FixedDecodeCovers(uint16_t port, Enables::Value on, Ranges::Value r) {
  if (Enables::SerialA::On(on) &&
      InSpan(port, lpc::kSerialAddress[Ranges::SerialA::Get(r)], lpc::kSerialPorts)) {
    return true;
  }
  if (Enables::SerialB::On(on) &&
      InSpan(port, lpc::kSerialAddress[Ranges::SerialB::Get(r)], lpc::kSerialPorts)) {
    return true;
  }
  const unsigned lpt = Ranges::Parallel::Get(r);
  if (Enables::Parallel::On(on) && lpt < lpc::kParallelAddress.size() &&
      InSpan(port, lpc::kParallelAddress[lpt], lpc::kParallelPorts[lpt])) {
    return true;
  }
  const uint16_t fdc = lpc::kFloppyAddress[Ranges::Floppy::Get(r)];
  if (Enables::Floppy::On(on) && InSpan(port, fdc, lpc::kFloppyPorts) &&
      port != fdc + lpc::kFloppyForeignPort) {
    return true;
  }
  if (Enables::GameLow::On(on) && InSpan(port, lpc::kGameLow, lpc::kGamePorts)) return true;
  if (Enables::GameHigh::On(on) && InSpan(port, lpc::kGameHigh, lpc::kGamePorts)) return true;
  if (Enables::Keyboard::On(on) && EitherOf(port, lpc::kKeyboardPorts)) return true;
  if (Enables::Microcontroller::On(on) && EitherOf(port, lpc::kMicrocontrollerPorts)) return true;
  if (Enables::SuperIo2E::On(on) && EitherOf(port, lpc::kSuperIo2EPorts)) return true;
  if (Enables::SuperIo4E::On(on) && EitherOf(port, lpc::kSuperIo4EPorts)) return true;
  return false;
}

bool GenericRangeCovers(uint16_t port, hw::lpc::GenericRange::Value reg) {
  using Generic = hw::lpc::GenericRange;
  if (!Generic::Enable::On(reg)) return false;
  return ((port ^ reg.Raw()) & Generic::kBaseAddressMask & ~Generic::IgnoredPortBits(reg)) == 0;
}

std::vector<PortRun> GenericRangeRuns(hw::lpc::GenericRange::Value reg) {
  if (!hw::lpc::GenericRange::Enable::On(reg)) return {};
  return RunsWhere([reg](uint16_t port) { return GenericRangeCovers(port, reg); });
}

int ForwardingTarget(uint16_t port, const LpcState& s, const std::array<bool, 4>& targetEnabled) {
  for (unsigned t = 1; t < lpc::kTargets; ++t) {
    if (!targetEnabled[t]) continue;
    if (FixedDecodeCovers(port, s.ioEnables[t], s.ioDecodeRanges) ||
        GenericRangeCovers(port, s.genericRangesTarget[t])) {
      return static_cast<int>(t);
    }
  }
  if (FixedDecodeCovers(port, s.ioEnables[0], s.ioDecodeRanges)) return 0;
  for (const hw::lpc::GenericRange::Value reg : s.genericRanges0) {
    if (GenericRangeCovers(port, reg)) return 0;
  }
  return -1;
}

}  // namespace sim
