// boot-default: boots the module on the default simulated board and prints
// what it left behind.
#include <cstdio>

#include "board/BoardIo.h"
#include "sim/HostRun.h"

namespace {

// boardController is indexed by a port's distance from this base: 0xE316 is entry 0x16.
constexpr unsigned kBoardCtlBase = 0xE300;

void PrintStatus(const char* What, EFI_STATUS Status) {
  std::printf("%-22s 0x%08X%s\n", What, static_cast<unsigned>(Status),
              EFI_ERROR(Status) ? " (error)" : "");
}

void PrintRanges(const sim::RunResult& R) {
  std::printf("generic ranges, target 0:\n");
  for (size_t Slot = 0; Slot < R.lpc.genericRanges0.size(); ++Slot) {
    const uint32_t Reg = R.lpc.genericRanges0[Slot];
    // Bit 0 enables the slot; a slot that is off prints only its raw value.
    if ((Reg & 1) == 0) {
      std::printf("  slot %zu  0x%08X  off\n", Slot, Reg);
      continue;
    }
    // Bits 2 to 15 hold the base, and bits 18 to 23 the size less 4. For 0x000C0681 the base is
    // 0x0680 and the size 0x0C + 4 = 16, printed as 0x0680..0x068F.
    const unsigned Base = Reg & 0xFFFC;
    const unsigned Size = ((Reg & 0x00FC0000) >> 16) + 4;
    std::printf("  slot %zu  0x%08X  0x%04X..0x%04X\n", Slot, Reg, Base, Base + Size - 1);
  }
}

void PrintSuperIo(const sim::RunResult& R) {
  std::printf("super i/o: register 0x23 = 0x%02X\n", R.superIoChip23);
  for (const auto& [Ldn, State] : R.superIoLdns) {
    // A register with no entry reads as 0, so a device without register 0x30 prints as off.
    auto Reg = [&](uint8_t Index) {
      auto It = State.regs.find(Index);
      return It == State.regs.end() ? 0u : unsigned(It->second);
    };
    std::printf("  logical device %u: %s, base 0x%02X%02X\n", Ldn, Reg(0x30) ? "active" : "off",
                Reg(0x60), Reg(0x61));
  }
}

void PrintBoardController(const sim::RunResult& R) {
  std::printf("board controller:\n");
  const unsigned Ports[] = {0xE316, 0xE317, 0xE318, 0xE319, 0xE31A, 0xE326,
                            0xE327, 0xE328, 0xE329, 0xE32A, 0xE34A};
  for (unsigned Port : Ports)
    std::printf("  0x%04X = 0x%02X\n", Port, R.boardController[Port - kBoardCtlBase]);
}

void PrintTrackingHob(const sim::RunResult& R) {
  if (!R.trackingTable) {
    std::printf("tracking hob: none\n");
    return;
  }
  std::printf("tracking hob (56 bytes):\n");
  // Four records of 14 bytes make up the 56 bytes, one record to a line.
  for (size_t Record = 0; Record < 4; ++Record) {
    std::printf("  ");
    for (size_t i = 0; i < 14; ++i) std::printf("%02X ", (*R.trackingTable)[Record * 14 + i]);
    std::printf("\n");
  }
}

}  // namespace

int main() {
  // The default-constructed Scenario is the default board. Everything printed below comes from
  // this one result.
  const sim::RunResult R = sim::RunHost(sim::Scenario{}, &_ModuleEntryPoint);
  std::printf("boot on the default board\n");
  PrintStatus("entry", R.entryStatus);
  if (R.callbackStatus)
    PrintStatus("callback", *R.callbackStatus);
  else
    std::printf("%-22s did not run\n", "callback");
  PrintRanges(R);
  PrintSuperIo(R);
  PrintBoardController(R);
  PrintTrackingHob(R);
  // Only the entry status decides the exit code: a callback that failed or did not run shows in
  // the output alone.
  return EFI_ERROR(R.entryStatus) ? 1 : 0;
}
