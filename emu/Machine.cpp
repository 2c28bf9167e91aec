#include "Machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ImageFormats.h"
#include "PiPei.h"

namespace emu {

namespace {

constexpr uint8_t kStackPattern[4] = {0x5A, 0xC3, 0x96, 0x3C};
constexpr uint32_t kInitialEflags = 0x2;  // the reserved bit; interrupts off
constexpr uint8_t kHlt = 0xF4;
// Callee-saved registers get these values before a call from the runner, and
// must hold them again when it returns.
constexpr uint32_t kSentinelEbx = 0xB0B1B2B3, kSentinelEsi = 0x51515151, kSentinelEdi = 0xD1D1D1D1,
                   kSentinelEbp = 0xEB0EB0EB;


uint8_t* MapHost(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    throw EmuError("cannot allocate " + std::to_string(size) + " bytes of guest memory");
  return static_cast<uint8_t*>(p);
}

// The flat segments: a null descriptor, then code and data of base 0 and a
// 4 GiB limit (granularity 4 KiB, 32-bit, present, ring 0, accessed, so that
// a load never writes the table), in the entry-point page.
constexpr uint32_t kGdtOffset = 0xF00;  // in the entry-point page, after the stubs
constexpr uint64_t FlatDescriptor(uint8_t access) {
  return 0x00CF00000000FFFFull | uint64_t{access} << 40;
}
constexpr uint64_t kFlatGdt[] = {0, FlatDescriptor(0x9B), FlatDescriptor(0x93)};
constexpr uint16_t kFlatCodeSelector = 0x08, kFlatDataSelector = 0x10;
static_assert(kFlatGdt[kFlatCodeSelector / 8] == 0x00CF9B000000FFFFull);
static_assert(kFlatGdt[kFlatDataSelector / 8] == 0x00CF93000000FFFFull);
constexpr struct {
  int reg;
  const char* name;
  uint16_t flat;
} kSegments[] = {{UC_X86_REG_CS, "cs", kFlatCodeSelector}, {UC_X86_REG_SS, "ss", kFlatDataSelector},
                 {UC_X86_REG_DS, "ds", kFlatDataSelector}, {UC_X86_REG_ES, "es", kFlatDataSelector},
                 {UC_X86_REG_FS, "fs", kFlatDataSelector}, {UC_X86_REG_GS, "gs", kFlatDataSelector}};

// Frees a uc_context however the call ends.
struct ContextGuard {
  uc_context* ctx = nullptr;
  ~ContextGuard() {
    if (ctx != nullptr) uc_context_free(ctx);
  }
};

}  // namespace

Machine::Machine(const TeImage& image, sim::PeiWorld& world, const EmuOptions& options)
    : image_(image),
      world_(world),
      arena_(world.Arena()),
      board_(world.Board()),
      core_(world.Core()),
      limit_(options.instructionLimit),
      accessLimit_(options.accessLimit),
      pei_(core_, memory_, StubEntryPoints(), 0) {
  try {
    Setup(options);
  } catch (...) {
    Release();
    throw;
  }
}

void Machine::Setup(const EmuOptions& options) {
  if (image_.HeaderAddress() != kTeHeaderPlace)
    throw ImageError(image_.origin + ": ImageBase " + Hex(image_.imageBase) +
                     " puts the TE header at " + Hex(image_.HeaderAddress()) +
                     ", but the image sits in flash at " + Hex(kTeHeaderPlace) + " (ImageBase " +
                     Hex(kTeHeaderPlace + kTeHeaderSize - image_.strippedSize) +
                     "); rebase it through its relocations");
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
  memory_.SetEngine(uc_);
  MapMemory();
  for (const auto& [address, bytes] : options.patches) {
    if (address < imageStart_ ||
        uint64_t{address} + bytes.size() > uint64_t{imageStart_} + imageSize_)
      throw EmuError("patch of " + std::to_string(bytes.size()) + " bytes at " + Hex(address) +
                     " lies outside the image " + Hex(imageStart_) + ".." +
                     Hex(imageStart_ + imageSize_ - 1));
    std::memcpy(flashHost_ + (address - kFlashVolumeBase), bytes.data(), bytes.size());
  }
  AddHooks();
  LoadFlatSegments();

  // The PEI services pointer lives in the 4 bytes below the IDT base.
  uc_x86_mmr idtr{};
  idtr.base = pei_.Layout().idtBase;
  idtr.limit = pei_.Layout().idtLimit;
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "IDTR");
  SetReg(UC_X86_REG_EFLAGS, kInitialEflags);
  SetReg(UC_X86_REG_ESP, kStackTop);
}

Machine::~Machine() { Release(); }

void Machine::Release() {
  if (uc_ != nullptr) uc_close(uc_);
  if (flashHost_ != nullptr) munmap(flashHost_, kFlashSize);
  if (stackHost_ != nullptr) munmap(stackHost_, kStackSize);
  if (stubHost_ != nullptr) munmap(stubHost_, kStubSize);
  uc_ = nullptr;
  flashHost_ = stackHost_ = stubHost_ = nullptr;
}

void Machine::Check(uc_err err, const char* what) const {
  if (err != UC_ERR_OK) throw EmuError(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

void Machine::MapMemory() {
  // The image, in place at its image base, inside the flash.
  imageStart_ = image_.Start();
  if (image_.End() > kFourGiB) throw EmuError(image_.origin + ": the image extends above 4 GiB");
  imageSize_ = static_cast<uint32_t>(image_.End() - imageStart_);
  flashHost_ = MapHost(kFlashSize);
  FillFlash();

  stackHost_ = MapHost(kStackSize);
  for (uint32_t i = 0; i < kStackSize; ++i) stackHost_[i] = kStackPattern[i % 4];
  stubHost_ = MapHost(kStubSize);
  std::memset(stubHost_, kHlt, kStubSize);  // never executed: the code hook serves these
  std::memcpy(stubHost_ + kGdtOffset, kFlatGdt, sizeof kFlatGdt);

  if (arena_.Base() != kArenaBase || arena_.Size() > kArenaLimit)
    throw EmuError("the PEI core's memory must lie at " + Hex(kArenaBase) + " and hold at most " +
                   Hex(kArenaLimit) + " bytes");
  memory_.SetRegions({
      {kFlashVolumeBase, static_cast<uint32_t>(kFlashSize), flashHost_,
       UC_PROT_READ | UC_PROT_EXEC, "the flash"},
      {kStackGuardBase, kStackGuardSize, nullptr, UC_PROT_NONE, "the guard below the stack"},
      {kStackBase, kStackSize, stackHost_, UC_PROT_READ | UC_PROT_WRITE, "the cache-as-RAM stack"},
      {kStubBase, kStubSize, stubHost_, UC_PROT_READ | UC_PROT_EXEC, "the PEI core entry points"},
      {arena_.Base(), static_cast<uint32_t>(arena_.Size()), arena_.Host(),
       UC_PROT_READ | UC_PROT_WRITE, "the PEI core's memory"},
  });
  // A service writes for the image only into its stack and the HOB memory
  // after the handoff HOB, never into the core's own tables and handoff.
  const uint32_t hobs = core_.HobListAddress() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  memory_.SetOwned({{kStackBase, kStackSize, "the stack"},
                    {hobs, static_cast<uint32_t>(core_.HobListAddress() + core_.Config().hobSpace - hobs),
                     "the HOB memory"}});
  // A board whose MCHBAR block would fall on RAM cannot be emulated.
  const uint32_t mchbar = board_.Config().mchbarReg & ~1u;
  for (const Ram& r : memory_.Regions()) {
    if (uint64_t{mchbar} + 0x8000 > r.start && mchbar < uint64_t{r.start} + r.size)
      throw EmuError("MCHBAR " + Hex(mchbar) + "+0x8000 overlaps " + r.name + " at " +
                     Hex(r.start));
  }
  for (const Ram& r : memory_.Regions())
    Check(r.host != nullptr ? uc_mem_map_ptr(uc_, r.start, r.size, r.perms, r.host)
                            : uc_mem_map(uc_, r.start, r.size, r.perms),
          ("mapping " + r.name).c_str());

  // Everything else (the configuration window, the sideband window, MCHBAR
  // and whatever nothing answers) is memory-mapped I/O of the board model.
  uint64_t at = 0;
  auto gap = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    gaps_.push_back(std::make_unique<MmioGap>(MmioGap{this, static_cast<uint32_t>(from)}));
    Check(uc_mmio_map(uc_, from, to - from, &OnMmioRead, gaps_.back().get(), &OnMmioWrite,
                      gaps_.back().get()),
          "mapping the board's memory-mapped I/O");
  };
  for (const Ram& r : memory_.Regions()) {
    gap(at, r.start);
    at = uint64_t{r.start} + r.size;
  }
  gap(at, kFourGiB);
}

// The volume as the image build makes it (volume header, the FFS file with
// the TE section and the name), cut at the top of the 4 GiB for an image
// that fills the flash; erased flash (0xFF) after it.
void Machine::FillFlash() {
  std::memset(flashHost_, 0xFF, kFlashSize);
  imgtool::Bytes volume;
  try {
    volume = imgtool::BuildFv(imgtool::BuildFfs(imgtool::kBoardIoPeiFileGuid, image_.file,
                                                u"BoardIoPei"));
  } catch (const imgtool::FormatError& e) {
    throw ImageError(image_.origin + ": " + e.what());
  }
  std::memcpy(flashHost_, volume.data(), std::min<uint64_t>(volume.size(), kFlashSize));
  static_assert(kTeHeaderPlace - kFlashVolumeBase ==
                imgtool::kFvHeaderSize + imgtool::kFfsHeaderSize + imgtool::kSectionHeaderSize);
}

void Machine::LoadFlatSegments() {
  uc_x86_mmr gdtr{};
  gdtr.base = kStubBase + kGdtOffset;
  gdtr.limit = sizeof kFlatGdt - 1;
  Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "GDTR");
  for (const auto& seg : kSegments) {
    const uint16_t selector = seg.flat;
    Check(uc_reg_write(uc_, seg.reg, &selector), seg.name);
  }
  pendingSegmentLoad_.reset();
}

void Machine::CheckFlatSegments(uint32_t eip, const char* instruction) {
  for (const auto& seg : kSegments) {
    uint16_t selector = 0;
    Check(uc_reg_read(uc_, seg.reg, &selector), seg.name);
    if (selector != seg.flat)
      FailInHook("the instruction at eip " + Hex(eip) + " (" + instruction + ") loaded selector " +
                 Hex(selector) + " into " + seg.name + ", leaving the flat 32-bit segments (" +
                 seg.name + " " + Hex(seg.flat) + ")");
  }
}

// ---- registers and guest memory --------------------------------------------

uint32_t Machine::Reg(int reg) const {
  uint32_t v = 0;
  Check(uc_reg_read(uc_, reg, &v), "register read");
  return v;
}

void Machine::SetReg(int reg, uint32_t value) {
  Check(uc_reg_write(uc_, reg, &value), "register write");
}

void Machine::Fail(const std::string& message) const { throw EmuError(message); }

void Machine::FailInHook(const std::string& message) {
  if (!hookError_) hookError_ = message;
  uc_emu_stop(uc_);
}

// The linear address of the stack pointer: SS's base (0 for the flat data
// selector, the only one a run keeps) plus ESP.
bool Machine::EspInStack() const {
  uint16_t ss = 0;
  Check(uc_reg_read(uc_, UC_X86_REG_SS, &ss), "ss");
  uint64_t base = 0;
  if (ss / 8 < std::size(kFlatGdt)) {
    const uint64_t d = kFlatGdt[ss / 8];
    base = ((d >> 16) & 0xFFFFFF) | ((d >> 56) << 24);
  }
  const uint64_t linear = base + Reg(UC_X86_REG_ESP);
  return linear >= kStackBase && linear <= kStackTop;
}

std::string Machine::BoundPassed() const {
  if (!board_.AccessTrace().Full() && core_.BoundPassed().empty()) return "";
  return world_.BoundPassed();
}

void Machine::CheckBoundsInHook() {
  if (board_.AccessTrace().Full()) FailInHook(BoundPassed() + Where());
}

uint32_t Machine::StackHighWater() const {
  uint32_t i = 0;
  while (i < kStackSize && stackHost_[i] == kStackPattern[i % 4]) ++i;
  return kStackSize - i;
}

// ---- running ----------------------------------------------------------------

void Machine::RunToTrap() {
  for (;;) {
    pendingStub_.reset();
    const uint32_t from = Reg(UC_X86_REG_EIP);
    const uc_err err = uc_emu_start(uc_, from, kReturnTrap, 0, 0);
    if (hookError_) Fail(*hookError_);
    const uint32_t eip = Reg(UC_X86_REG_EIP);
    if (err != UC_ERR_OK)
      Fail(std::string("emulation stopped: ") + uc_strerror(err) + " at eip " + Hex(eip));
    if (eip == kReturnTrap) return;
    if (pendingStub_) {
      Serve(*pendingStub_);
      continue;
    }
    Fail("emulation stopped at eip " + Hex(eip) + " (a hlt instruction?)");
  }
}

uint32_t Machine::CallGuest(uint32_t function, std::initializer_list<uint32_t> args,
                            const std::string& what) {
  ContextGuard saved;
  Check(uc_context_alloc(uc_, &saved.ctx), "context alloc");
  Check(uc_context_save(uc_, saved.ctx), "context save");
  // From the runner itself, start from the top of the stack; nested inside a
  // service, below the caller's frame.
  uint32_t esp = depth_ == 0 ? kStackTop : Reg(UC_X86_REG_ESP);
  esp -= 4 * static_cast<uint32_t>(args.size());
  uint32_t at = esp;
  for (uint32_t a : args) {
    memory_.Write32(at, a, "arguments of " + what);
    at += 4;
  }
  esp -= 4;
  memory_.Write32(esp, kReturnTrap, "return address of " + what);
  const int saved_regs[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  const uint32_t sentinels[4] = {kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp};
  for (int i = 0; i < 4; ++i) SetReg(saved_regs[i], sentinels[i]);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, function);
  SetReg(UC_X86_REG_EFLAGS, kInitialEflags);
  ++depth_;
  RunToTrap();
  --depth_;
  // cdecl: the callee pops only the return address, and keeps EBX, ESI, EDI, EBP.
  const uint32_t espAfter = Reg(UC_X86_REG_ESP);
  if (espAfter != esp + 4)
    Fail(what + " at " + Hex(function) + " returned with esp " + Hex(espAfter) + ", expected " +
         Hex(esp + 4) + " (the caller pops the arguments)");
  const char* names[4] = {"ebx", "esi", "edi", "ebp"};
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = Reg(saved_regs[i]);
    if (v != sentinels[i])
      Fail(what + " at " + Hex(function) + " did not preserve " + names[i] + ": " + Hex(v) +
           " instead of " + Hex(sentinels[i]));
  }
  const uint32_t eax = Reg(UC_X86_REG_EAX);
  Check(uc_context_restore(uc_, saved.ctx), "context restore");
  return eax;
}

EFI_STATUS Machine::CallEntry() {
  return CallGuest(image_.EntryAddress(), {pei_.Layout().fileHandle, pei_.Layout().servicesCell},
                   "the entry point");
}

EFI_STATUS Machine::CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi) {
  if (notify > 0xFFFFFFFFu || descriptor > 0xFFFFFFFFu || ppi > 0xFFFFFFFFu)
    Fail("notify call with a handle that is not a 32-bit guest address");
  return CallGuest(
      static_cast<uint32_t>(notify),
      {pei_.Layout().servicesCell, static_cast<uint32_t>(descriptor), static_cast<uint32_t>(ppi)},
      "the notify callback");
}

}  // namespace emu
