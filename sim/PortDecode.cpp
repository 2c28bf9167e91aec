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

// Flattened, these and ForwardingTargets ask the model's question inline at
// every port: a report asks it of the whole port space many times.
[[gnu::flatten]] std::vector<PortRun> GenericRangeRuns(hw::lpc::GenericRange::Value reg) {
  if (!hw::lpc::GenericRange::Enable::On(reg)) return {};
  return RunsWhere([reg](uint16_t port) { return GenericRangeCovers(port, reg); });
}

[[gnu::flatten]] std::vector<PortRun> FixedDecodeRuns(Enables::Value on, Ranges::Value ranges) {
  return RunsWhere([on, ranges](uint16_t port) { return FixedDecodeCovers(port, on, ranges); });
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

[[gnu::flatten]] PortTargets ForwardingTargets(const LpcState& lpc,
                                               const std::array<bool, 4>& targetEnabled) {
  constexpr uint32_t kPortSpace = 0x10000;
  PortTargets out{std::vector<int8_t>(kPortSpace)};
  for (uint32_t port = 0; port < kPortSpace; ++port) {
    out.target[port] =
        static_cast<int8_t>(ForwardingTarget(static_cast<uint16_t>(port), lpc, targetEnabled));
  }
  return out;
}

}  // namespace sim
