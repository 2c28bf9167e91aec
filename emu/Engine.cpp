/*
 * Builds a 32-bit x86 Unicorn guest around one TE image and boots it as often as asked. The
 * constructor maps host memory for the flash, stack and entry-point page, applies the patches,
 * adds the hooks, and last of all saves the processor state that Reset returns to. Run builds a
 * board and a Machine for one boot, makes that Machine current for the hooks, and gathers the
 * results. The stack's fill pattern links the boots: StackHighWater measures use by it, and Reset
 * repairs just the part that changed.
 */
#include "Engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "Ffs.h"
#include "Fv.h"

#include "Machine.h"

namespace emu {

namespace {

// The four bytes differ from each other and none is 0x00 or 0xFF, so a stored zero or all-ones
// value shows up as a change to the stack.
constexpr uint8_t kStackPattern[4] = {0x5A, 0xC3, 0x96, 0x3C};
constexpr uint8_t kHlt = 0xF4;

uint8_t* MapHost(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not as a null pointer. Pages that were mapped start as
  // zeros and stay mapped until Release unmaps them with the same size.
  if (p == MAP_FAILED)
    throw EmuError("cannot allocate " + std::to_string(size) + " bytes of guest memory");
  return static_cast<uint8_t*>(p);
}

// The pattern is indexed from the start of the stack, not from `offset`, so a partial refill stays
// in step: offset 6 begins with kStackPattern[2], 0x96. An offset at or past `size` writes
// nothing.
void FillStackPattern(uint8_t* from, uint32_t offset, uint32_t size) {
  for (uint32_t i = offset; i < size; ++i) from[i] = kStackPattern[i % 4];
}

// The engine's machine while a boot runs, and none once it ends, however.
struct CurrentGuard {
  Engine& engine;
  CurrentGuard(Engine& e, Machine& m) : engine(e) { engine.SetCurrent(&m); }
  ~CurrentGuard() { engine.SetCurrent(nullptr); }
};

}  // namespace

Engine::Engine(TeImage image, const Patches& patches, size_t arenaBytes, ExecutionMap* map)
    : image_(std::move(image)), arena_(arenaBytes, kArenaBase), map_(map) {
  if (image_.HeaderAddress() != kTeHeaderPlace) {
    throw ImageError(image_.origin + ": ImageBase " + Hex(image_.imageBase) +
                     " puts the TE header at " + Hex(image_.HeaderAddress()) +
                     ", but the image sits in flash at " + Hex(kTeHeaderPlace) + " (ImageBase " +
                     Hex(kTeHeaderPlace + kTeHeaderSize - image_.strippedSize) +
                     "); rebase it through its relocations");
  }
  if (arena_.Size() > kArenaLimit) {
    throw EmuError("the PEI core's memory must lie at " + Hex(kArenaBase) + " and hold at most " +
                   Hex(kArenaLimit) + " bytes");
  }
  // The destructor does not run for an object whose constructor throws, so the handler has to
  // release whatever was set up before the failure.
  try {
    Check(Unicorn().open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
    MapMemory();
    for (const auto& [address, bytes] : patches) {
      // The end is summed in 64 bits: 0x20 bytes at 0xFFFFFFF0 end at 0x100000010 and are refused,
      // where a 32-bit sum would wrap to 0x10 and pass. A patch may end exactly at the image's
      // end.
      if (address < imageStart_ ||
          uint64_t{address} + bytes.size() > uint64_t{imageStart_} + imageSize_) {
        throw EmuError("patch of " + std::to_string(bytes.size()) + " bytes at " + Hex(address) +
                       " lies outside the image " + Hex(imageStart_) + ".." +
                       Hex(imageStart_ + imageSize_ - 1));
      }
      // Written through the host pointer because the guest's view of the flash is read and execute
      // only. This must follow MapMemory, whose FillFlash overwrites the whole flash. Where
      // patches overlap, the later one wins.
      std::memcpy(flashHost_ + (address - kFlashVolumeBase), bytes.data(), bytes.size());
    }
    AddHooks();
    if (map_) AddMapHook();
    LoadFlatSegments();
    uint32_t eflags = kInitialEflags, esp = kStackTop;
    Check(Unicorn().regWrite(uc_, UC_X86_REG_EFLAGS, &eflags), "EFLAGS");
    Check(Unicorn().regWrite(uc_, UC_X86_REG_ESP, &esp), "ESP");
    // Segments, EFLAGS and ESP must be set before this save. A register set after it would hold
    // for the first boot only, since later boots start from the saved context.
    Check(Unicorn().contextAlloc(uc_, &initialCpu_), "context alloc");
    Check(Unicorn().contextSave(uc_, initialCpu_), "context save");
  } catch (...) {
    Release();
    throw;
  }
}

Engine::~Engine() { Release(); }

// Copes with a half-built engine by skipping what is still null, and clears the pointers so that a
// second call does nothing. Unicorn is closed before the munmap calls because its guest regions
// point straight into those host pages.
void Engine::Release() {
  if (initialCpu_ != nullptr) Unicorn().contextFree(initialCpu_);
  if (uc_ != nullptr) Unicorn().close(uc_);
  if (flashHost_ != nullptr) munmap(flashHost_, kFlashSize);
  if (stackHost_ != nullptr) munmap(stackHost_, kStackSize);
  if (stubHost_ != nullptr) munmap(stubHost_, kStubSize);
  initialCpu_ = nullptr;
  uc_ = nullptr;
  flashHost_ = stackHost_ = stubHost_ = nullptr;
}

void Engine::Check(uc_err err, const char* what) const {
  if (err != UC_ERR_OK)
    throw EmuError(std::string("unicorn: ") + what + ": " + Unicorn().strError(err));
}

void Engine::MapMemory() {
  // The image, in place at its image base, inside the flash.
  imageStart_ = image_.Start();
  // End() is exclusive, so an image that ends exactly at 4 GiB passes.
  if (image_.End() > kFourGiB) throw EmuError(image_.origin + ": the image extends above 4 GiB");
  imageSize_ = static_cast<uint32_t>(image_.End() - imageStart_);
  flashHost_ = MapHost(kFlashSize);
  FillFlash();

  stackHost_ = MapHost(kStackSize);
  FillStackPattern(stackHost_, 0, kStackSize);
  stubHost_ = MapHost(kStubSize);
  std::memset(stubHost_, kHlt, kStubSize);  // never executed: the code hook serves these
  // Must come after the memset, which would otherwise overwrite the table with HLT bytes.
  std::memcpy(stubHost_ + kGdtOffset, kFlatGdt, sizeof kFlatGdt);

  GuestMemory layout;  // sorts the regions and refuses overlaps
  layout.SetRegions({
      {kFlashVolumeBase, static_cast<uint32_t>(kFlashSize), flashHost_, UC_PROT_READ | UC_PROT_EXEC,
       "the flash"},
      {kStackGuardBase, kStackGuardSize, nullptr, UC_PROT_NONE, "the guard below the stack"},
      {kStackBase, kStackSize, stackHost_, UC_PROT_READ | UC_PROT_WRITE, "the cache-as-RAM stack"},
      {kStubBase, kStubSize, stubHost_, UC_PROT_READ | UC_PROT_EXEC, "the PEI core entry points"},
      {arena_.Base(), static_cast<uint32_t>(arena_.Size()), arena_.Host(),
       UC_PROT_READ | UC_PROT_WRITE, "the PEI core's memory"},
  });
  // The sorted order matters: the gap loop below walks the regions upward and takes the space
  // between neighbours as I/O.
  regions_ = layout.Regions();
  for (const GuestMemory::Ram& r : regions_) {
    // Regions with a host pointer share their bytes with this process, so the engine can fill and
    // inspect them directly. The guard has none and gets memory from Unicorn with no permissions,
    // so a touch there raises a protection fault for the OnBadMemory hook.
    Check(r.host != nullptr ? Unicorn().memMapPtr(uc_, r.start, r.size, r.perms, r.host)
                            : Unicorn().memMap(uc_, r.start, r.size, r.perms),
          ("mapping " + r.name).c_str());
  }

  // Everything else (the configuration window, the sideband window, MCHBAR
  // and whatever nothing answers) is memory-mapped I/O of the board model.
  uint64_t at = 0;
  // Maps [from, to) as I/O, and nothing when two regions touch. After a region ending at 0x3000
  // with the next at 0x5000, it covers 0x3000 to 0x4FFF.
  auto gap = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    // Unicorn keeps this pointer for the callbacks, so each MmioGap has its own allocation and
    // stays put when the vector grows. The base is needed because the callbacks receive an offset
    // into the gap, not a guest address.
    gaps_.push_back(std::make_unique<MmioGap>(MmioGap{this, static_cast<uint32_t>(from)}));
    Check(Unicorn().mmioMap(uc_, from, to - from, &Machine::OnMmioRead, gaps_.back().get(),
                            &Machine::OnMmioWrite, gaps_.back().get()),
          "mapping the board's memory-mapped I/O");
  };
  for (const GuestMemory::Ram& r : regions_) {
    gap(at, r.start);
    // Kept in 64 bits: a region reaching the top of the address space gives 4 GiB here and the
    // last gap is empty. A 32-bit value would wrap to 0 and map I/O over everything.
    at = uint64_t{r.start} + r.size;
  }
  gap(at, kFourGiB);
}

// The volume as the image build makes it (volume header, the FFS file with
// the TE section and the name), cut at the top of the 4 GiB for an image
// that fills the flash; erased flash (0xFF) after it.
void Engine::FillFlash() {
  std::memset(flashHost_, 0xFF, kFlashSize);
  imgtool::Bytes volume;
  try {
    volume = imgtool::BuildFv(
        imgtool::BuildFfs(imgtool::kBoardIoPeiFileGuid, image_.file, u"BoardIoPei"));
  } catch (const imgtool::FormatError& e) {
    throw ImageError(image_.origin + ": " + e.what());
  }
  std::memcpy(flashHost_, volume.data(), std::min<uint64_t>(volume.size(), kFlashSize));
  // Ties the constructor's header check to the layout built here: the TE header follows the
  // volume, file and section headers.
  static_assert(kTeHeaderPlace - kFlashVolumeBase ==
                imgtool::kFvHeaderSize + imgtool::kFfsHeaderSize + imgtool::kSectionHeaderSize);
}

// GDTR is loaded first because loading a selector looks up its descriptor in the table, which
// MapMemory has already copied into the guest.
void Engine::LoadFlatSegments() {
  uc_x86_mmr gdtr{};
  gdtr.base = kStubBase + kGdtOffset;
  // The limit is the offset of the table's last byte, so a table of 24 bytes would have limit 23.
  gdtr.limit = sizeof kFlatGdt - 1;
  Check(Unicorn().regWrite(uc_, UC_X86_REG_GDTR, &gdtr), "GDTR");
  for (const FlatSegment& seg : kFlatSegments) {
    const uint16_t selector = seg.selector;
    Check(Unicorn().regWrite(uc_, seg.reg, &selector), seg.name);
  }
}

// A begin of 1 with an end of 0 tells Unicorn to hook every address. The hooks are given the
// engine, not a Machine, because they outlive each boot's Machine. The handles are dropped, as the
// hooks last until the engine closes.
void Engine::AddHooks() {
  uc_hook h;
  Check(Unicorn().hookAdd(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::OnCode), this, 1,
                          0),
        "code hook");
  Check(Unicorn().hookAdd(uc_, &h,
                          UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT | UC_HOOK_MEM_READ_PROT |
                              UC_HOOK_MEM_UNMAPPED,
                          reinterpret_cast<void*>(&Machine::OnBadMemory), this, 1, 0),
        "memory fault hook");
  Check(Unicorn().hookAdd(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::OnInterrupt),
                          this, 1, 0),
        "interrupt hook");
  Check(Unicorn().hookAdd(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Machine::OnIn), this, 1,
                          0, UC_X86_INS_IN),
        "IN hook");
  Check(Unicorn().hookAdd(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Machine::OnOut), this, 1,
                          0, UC_X86_INS_OUT),
        "OUT hook");
}

// The first engine to use a map sizes it for its image; later ones must match both start and size,
// or their counts would land on the wrong instructions.
void Engine::AddMapHook() {
  if (map_->Empty()) {
    map_->start = imageStart_;
    map_->executed.assign(imageSize_, 0);
    map_->taken.assign(imageSize_, 0);
    map_->notTaken.assign(imageSize_, 0);
  } else if (map_->start != imageStart_ || map_->executed.size() != imageSize_) {
    throw EmuError("the execution map is of an image at " + Hex(map_->start) + " (" +
                   std::to_string(map_->executed.size()) + " bytes), not this one at " +
                   Hex(imageStart_) + " (" + std::to_string(imageSize_) + " bytes)");
  }
  uc_hook h;
  // The hook's end address is inclusive, hence the minus one.
  Check(Unicorn().hookAdd(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Engine::OnMappedCode),
                          this, imageStart_, uint64_t{imageStart_} + imageSize_ - 1),
        "execution map hook");
}

// A branch's direction is known only at the next instruction, so it is left pending until then.
// With the map at 0x1000, a two-byte branch at 0x1010 sets pendingBranch_ to 0x10 and branchNext_
// to 0x1012. If the next call is for 0x1012, notTaken[0x10] goes up; if it is for 0x1040,
// taken[0x10] does.
void Engine::OnMappedCode(uc_engine*, uint64_t address, uint32_t size, void* self) {
  Engine& e = *static_cast<Engine*>(self);
  ExecutionMap& map = *e.map_;
  // A branch always lands in the image, so the instruction after it is the
  // next one this hook sees.
  if (e.pendingBranch_ != UINT64_MAX) {
    ++(address == e.branchNext_ ? map.notTaken : map.taken)[e.pendingBranch_];
    e.pendingBranch_ = UINT64_MAX;
  }
  const uint64_t at = address - map.start;
  // An address below the start wraps to a huge offset, so this one test covers both ends.
  if (at >= map.executed.size()) return;
  ++map.executed[at];
  // Caps the decode at the image's last byte.
  const uint64_t room = map.executed.size() - at;
  if (IsConditionalBranch(e.flashHost_ + (address - kFlashVolumeBase),
                          static_cast<uint32_t>(std::min<uint64_t>(size, room)))) {
    e.pendingBranch_ = at;
    e.branchNext_ = address + size;
  }
}

// The stack grows down, so the lowest changed byte marks the deepest use. If that byte is at
// offset 0xF123 of a 0x10000-byte stack, the word loop stops at 0xF120, the byte loop moves on to
// 0xF123, and the result is 0xEDD. An untouched stack gives 0.
uint32_t Engine::StackHighWater() const {
  // Whole pattern words first, each one plain load (twice a boot over 64 KiB:
  // a library compare a word was a tenth of the differential fuzzer's time
  // under the address sanitizer, which intercepts it), then the bytes of the
  // first word that differs.
  static_assert(kStackSize % sizeof kStackPattern == 0);
  uint32_t pattern = 0;
  std::memcpy(&pattern, kStackPattern, sizeof pattern);
  uint32_t i = 0;
  for (; i < kStackSize; i += sizeof pattern) {
    uint32_t word = 0;
    std::memcpy(&word, stackHost_ + i, sizeof word);
    if (word != pattern) break;
  }
  while (i < kStackSize && stackHost_[i] == kStackPattern[i % 4]) ++i;
  return kStackSize - i;
}

void Engine::Reset() {
  Check(Unicorn().contextRestore(uc_, initialCpu_), "context restore");
  // Everything below the lowest changed byte still holds the pattern, so the refill starts there.
  FillStackPattern(stackHost_, kStackSize - StackHighWater(), kStackSize);
  arena_.Reset();
  // Cleared last, so a restore that throws leaves the engine marked as used and the next Run
  // resets it again.
  used_ = false;
}

sim::RunResult Engine::Run(const sim::Scenario& scenario, uint64_t instructionLimit,
                           uint64_t accessLimit) {
  // Resetting at the start of a boot, not at its end, also covers an earlier boot that ended in an
  // exception. The flag is set before anything else can throw.
  if (used_) Reset();
  used_ = true;
  // The last boot may have stopped right after a branch; this boot's first instruction must not
  // settle it.
  pendingBranch_ = UINT64_MAX;
  // The host environment owns the board and the core, on the engine's arena,
  // and collects the results exactly as for the host build; the emulator
  // presents the same core to the image in its own 32-bit layout.
  std::optional<sim::PeiWorld> pei;
  // The optional lets the world be built inside the try and live on after it, so only construction
  // errors get the "scenario: " prefix.
  try {
    pei.emplace(scenario, arena_);
  } catch (const std::exception& e) {
    throw EmuError(std::string("scenario: ") + e.what());
  }
  Machine machine(*this, *pei, instructionLimit, accessLimit);
  // Declared after `machine`, so it is destroyed first and the engine never points at a dead
  // Machine.
  const CurrentGuard current(*this, machine);
  // Holds `machine` by reference, so the invoker is good only until this Run returns.
  pei->Core().SetNotifyInvoker([&machine](uint64_t notify, uint64_t descriptor, uint64_t ppi) {
    return machine.CallNotify(notify, descriptor, ppi);
  });
  if (scenario.pei.variablePpi == sim::VariablePpiWhen::BeforeEntry) machine.InstallVariablePpi();
  const EFI_STATUS entryStatus = machine.CallEntry();
  if (scenario.pei.variablePpi == sim::VariablePpiWhen::AfterEntry) machine.InstallVariablePpi();

  // A passed bound turns the whole boot into an error before any results are collected.
  const std::string bound = pei->BoundPassed();
  if (!bound.empty()) throw EmuError(bound);
  sim::RunResult result = pei->Results(entryStatus);
  result.instructions = machine.Instructions();
  result.stackBytes = StackHighWater();
  // StackHighWater cannot exceed kStackSize, so this fires exactly when the lowest byte of the
  // stack was changed.
  if (*result.stackBytes >= kStackSize) {
    throw EmuError("the stack reached the bottom of the " + std::to_string(kStackSize) +
                   "-byte cache-as-RAM");
  }
  return result;
}

EmuOutcome Engine::TryRun(const sim::Scenario& scenario, uint64_t instructionLimit,
                          uint64_t accessLimit) {
  return Outcome([&] { return Run(scenario, instructionLimit, accessLimit); });
}

}  // namespace emu
