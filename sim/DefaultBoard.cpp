// The default board and PEI configuration.
#include "BoardModel.h"
#include "PeiCore.h"
#include "SetupOptions.h"

namespace sim {

namespace {

// "Setup": port block A on in mode 1 with its data bytes in field order
// Data3, Data1, Data2, Data4; port block B off; the "Setup" option bit
// byte 0.
constexpr uint8_t kBlockA[] = {0x01, 0x01, 0x33, 0x11, 0x22, 0x44};
// "PchSetup": its option bit byte 1.

std::u16string Name(const char* ascii) {
  std::u16string out;
  for (; *ascii != 0; ++ascii) out += static_cast<char16_t>(*ascii);
  return out;
}

}  // namespace

BoardConfig DefaultBoardConfig() { return BoardConfig{}; }

PeiConfig DefaultPeiConfig() {
  PeiConfig pei;
  Variable setup{Name("Setup"), kSetupVariableGuid, 0x7, std::vector<uint8_t>(kSetupVariableSize)};
  for (size_t i = 0; i < sizeof kBlockA; ++i)
    setup.data[setupvar::kBlockOptions[0] + i] = kBlockA[i];
  setup.data[setupvar::kBlockOptions[1] + setupvar::block::kEnable] = 0x00;
  setup.data[setupvar::kSetupOptionBit] = 0x00;
  Variable pch{Name("PchSetup"), kPchSetupVariableGuid, 0x7,
               std::vector<uint8_t>(kPchSetupVariableSize)};
  pch.data[setupvar::kPchSetupOptionBit] = 0x01;
  pei.variables = {std::move(setup), std::move(pch)};
  pei.variablePpi = VariablePpiWhen::AfterEntry;
  return pei;
}

}  // namespace sim
