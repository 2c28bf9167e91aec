// board-layout: the board's port and option layout as shell assignments, so
// that scripts/qemu-boot.sh builds its expectations from the same
// descriptions as the model rather than from numbers of its own.
#include <cstdio>

#include "Registers.h"
#include "SetupOptions.h"

namespace {

void Hex(const char* name, unsigned value) { std::printf("%s=0x%X\n", name, value); }

template <typename T, size_t N>
void HexList(const char* name, const std::array<T, N>& values) {
  std::printf("%s=(", name);
  for (size_t i = 0; i < N; ++i) std::printf("%s0x%X", i == 0 ? "" : " ", unsigned{values[i]});
  std::printf(")\n");
}

}  // namespace

int main() {
  namespace ctl = hw::boardctl;
  namespace setupvar = sim::setupvar;
  using Control = ctl::BlockControl;
  using Bits = ctl::OptionBits;
  Hex("SIO_INDEX", hw::superio::kIndexPort);
  Hex("SIO_DATA", hw::superio::kDataPort);
  HexList("BLOCK_CONTROL", Control::kOffsets);
  Hex("BLOCK_DATA_PORTS", ctl::kBlockDataPorts);
  Hex("CONTROL_ON", Control::On::kMask);
  Hex("CONTROL_MODE", Control::Mode::kMask);
  Hex("CONTROL_MODE_SHIFT", Control::Mode::kShift);
  Hex("OPTION_BITS", Bits::Offset());
  Hex("OPTION_KEPT", Bits::Kept::kMask);
  Hex("OPTION_FROM_SETUP", Bits::FromSetup::kMask);
  Hex("OPTION_FROM_PCH_SETUP", Bits::FromPchSetup::kMask);
  HexList("SETUP_BLOCK_OPTIONS", setupvar::kBlockOptions);
  Hex("SETUP_BLOCK_BYTES", setupvar::block::kBytes);
  Hex("SETUP_OPTION_BIT", setupvar::kSetupOptionBit);
  Hex("PCH_SETUP_OPTION_BIT", setupvar::kPchSetupOptionBit);
  return 0;
}
