// One Unicorn engine for many boots of one image. Every region sits at a fixed
// guest address and the flash holding the image is read + execute only, so the code translated
// in one boot stays valid for the next; between boots the engine resets only
// what a boot changes: the processor state (back to the state it had before
// its first boot), the stack (pattern-filled again), and the PEI core's memory
// (every byte 0). The board, the PEI core model and the hooks' state are each
// boot's own (sim::PeiWorld, Machine). A boot on a reused engine gives exactly
// the answer a boot on a new one gives.
//
// An engine built with patches (EmuOptions::patches) runs the patched image;
// RunEmu makes one for each boot, so a patched image never meets another run.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Emu.h"
#include "ExecutionMap.h"
#include "GuestMemory.h"
#include "LowArena.h"
#include "TeImage.h"

namespace emu {

class Machine;

class Engine {
 public:
  using Patches = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

  // Maps the image (patched as asked), the stack, the entry-point page and
  // `arenaBytes` of PEI core memory, and adds the hooks. ImageError for an
  // image whose TE header is not at kTeHeaderPlace, EmuError otherwise.
  //   ImageError  the TE header does not land at kTeHeaderPlace
  //   EmuError    more than kArenaLimit bytes of arena, an image past 4 GiB,
  //               a patch outside the image, no host memory, or a Unicorn call
  //               refused; nothing is left mapped
  // Given a map, every boot adds to it (a map of another image's start or
  // size is refused with an EmuError); without one, no hook is installed.
  explicit Engine(TeImage image, const Patches& patches = {},
                  size_t arenaBytes = kDefaultArenaBytes, ExecutionMap* map = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The whole boot, as RunEmu describes it; the engine is reset first when
  // it has run before. EmuError for a scenario needing more PEI core memory
  // than the engine has, and for every fault RunEmu names.
  //   EmuError  the scenario is refused ("scenario: ..."), a bound is passed,
  //             the stack is used to its bottom, or the run ends abnormally
  sim::RunResult Run(const sim::Scenario& scenario,
                     uint64_t instructionLimit = kDefaultInstructionLimit,
                     uint64_t accessLimit = kDefaultAccessLimit);
  // Same, without exceptions; the outcome is as TryRunEmu's.
  EmuOutcome TryRun(const sim::Scenario& scenario,
                    uint64_t instructionLimit = kDefaultInstructionLimit,
                    uint64_t accessLimit = kDefaultAccessLimit);

  static constexpr size_t kDefaultArenaBytes = 1 << 17;  // a default scenario's

  // For the Machine of the boot now running.
  uc_engine* Uc() const { return uc_; }
  const TeImage& Image() const { return image_; }
  const std::vector<GuestMemory::Ram>& Regions() const { return regions_; }
  sim::LowArena& Arena() { return arena_; }
  // The image's bytes, exactly, inside the flash.
  uint32_t ImageStart() const { return imageStart_; }
  uint32_t ImageSize() const { return imageSize_; }
  // The host bytes behind the flash, kFlashSize of them from kFlashVolumeBase.
  const uint8_t* FlashHost() const { return flashHost_; }
  uint32_t StackHighWater() const;  // bytes of the stack written since the reset
  // The machine the hooks serve; nullptr between boots.
  Machine* Current() const { return current_; }
  void SetCurrent(Machine* machine) { current_ = machine; }
  // What the MMIO hooks are given: the engine and the gap's first address.
  struct MmioGap {
    Engine* engine;
    uint32_t base;
  };

 private:
  void Check(uc_err err, const char* what) const;
  void Release();
  void MapMemory();
  void FillFlash();
  // The flat segments: the GDT in the entry-point page and the selectors
  // loaded from it, before the processor state every boot starts from is
  // saved (Reset restores them with it).
  void LoadFlatSegments();
  void AddHooks();
  void AddMapHook();
  // The map's hook, on the image's instructions only: counts the instruction
  // and settles the direction of the branch just before it.
  static void OnMappedCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  void Reset();

  TeImage image_;
  sim::LowArena arena_;
  uc_engine* uc_ = nullptr;
  uc_context* initialCpu_ = nullptr;  // the processor state before the first boot
  uint8_t* flashHost_ = nullptr;      // kFlashSize bytes from kFlashVolumeBase
  uint32_t imageStart_ = 0, imageSize_ = 0;
  uint8_t* stackHost_ = nullptr;
  uint8_t* stubHost_ = nullptr;
  std::vector<GuestMemory::Ram> regions_;
  std::vector<std::unique_ptr<MmioGap>> gaps_;
  Machine* current_ = nullptr;
  bool used_ = false;  // a boot has run since the last reset
  ExecutionMap* map_ = nullptr;
  uint64_t pendingBranch_ = UINT64_MAX;  // map offset of the branch last executed
  uint64_t branchNext_ = 0;              // the address right after that branch
};

}  // namespace emu
