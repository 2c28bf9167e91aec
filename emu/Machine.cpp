#include "Machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PiPei.h"

namespace emu {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr uint32_t kServiceCount = sim::kPeiServiceCount;  // entries after the header
constexpr uint32_t kServiceStub(uint32_t index) { return kStubBase + 0x10 * index; }
constexpr uint32_t kGetVariableStub = kStubBase + 0x400;
constexpr uint32_t kNextVariableNameStub = kStubBase + 0x410;
constexpr uint32_t kReturnTrap = kStubBase + 0x800;
constexpr uint32_t kIdtLimit = 256 * 8 - 1;
constexpr uint32_t kTerminateList = 0x80000000u;
constexpr uint32_t kMaxDescriptors = 64;
constexpr uint32_t kMaxNameChars = 1024;
constexpr uint8_t kStackPattern[4] = {0x5A, 0xC3, 0x96, 0x3C};
// Callee-saved registers get these values before a call from the runner, and
// must hold them again when it returns.
constexpr uint32_t kSentinelEbx = 0xB0B1B2B3, kSentinelEsi = 0x51515151, kSentinelEdi = 0xD1D1D1D1,
                   kSentinelEbp = 0xEB0EB0EB;

enum Service : uint32_t {
  kInstallPpi = 0,
  kLocatePpi = 2,
  kNotifyPpi = 3,
  kGetHobList = 6,
  kCreateHob = 7,
  kCpuIo = 18,
  kPciCfg = 19,
};

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

uint32_t PageFloor(uint32_t a) { return a & ~(kPage - 1); }
uint64_t PageCeil(uint64_t a) { return (a + kPage - 1) & ~uint64_t{kPage - 1}; }

uint8_t* MapHost(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    throw EmuError("cannot allocate " + std::to_string(size) + " bytes of guest memory");
  return static_cast<uint8_t*>(p);
}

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
      arena_(world.arena()),
      board_(world.board()),
      core_(world.core()),
      limit_(options.instructionLimit) {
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
  MapMemory();
  for (const auto& [address, bytes] : options.patches) {
    if (address < imageStart_ ||
        uint64_t{address} + bytes.size() > uint64_t{imageStart_} + imageSize_)
      throw EmuError("patch of " + std::to_string(bytes.size()) + " bytes at " + Hex(address) +
                     " lies outside the image " + Hex(imageStart_) + ".." +
                     Hex(imageStart_ + imageSize_ - 1));
    std::memcpy(imageHost_ + (address - imageStart_), bytes.data(), bytes.size());
  }
  BuildPeiData();

  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, 1, 0),
        "code hook");
  Check(uc_hook_add(uc_, &h,
                    UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT | UC_HOOK_MEM_READ_PROT |
                        UC_HOOK_MEM_UNMAPPED,
                    reinterpret_cast<void*>(&OnBadMemory), this, 1, 0),
        "memory fault hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0),
        "interrupt hook");
  Check(
      uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN),
      "IN hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0,
                    UC_X86_INS_OUT),
        "OUT hook");

  // The PEI services pointer lives in the 4 bytes below the IDT base.
  uc_x86_mmr idtr{};
  idtr.base = idtBase_;
  idtr.limit = kIdtLimit;
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "IDTR");
  SetReg(UC_X86_REG_EFLAGS, 0x2);
  SetReg(UC_X86_REG_ESP, kStackTop);
}

Machine::~Machine() { Release(); }

void Machine::Release() {
  if (uc_ != nullptr) uc_close(uc_);
  if (imageHost_ != nullptr) munmap(imageHost_, imageSize_);
  if (stackHost_ != nullptr) munmap(stackHost_, kStackSize);
  if (stubHost_ != nullptr) munmap(stubHost_, kStubSize);
  uc_ = nullptr;
  imageHost_ = stackHost_ = stubHost_ = nullptr;
}

void Machine::Check(uc_err err, const char* what) const {
  if (err != UC_ERR_OK) throw EmuError(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

void Machine::MapMemory() {
  // The image, in place at its image base.
  imageStart_ = PageFloor(image_.Start());
  const uint64_t end = PageCeil(image_.End());
  if (end > kFourGiB) throw EmuError(image_.origin + ": the image extends above 4 GiB");
  imageSize_ = static_cast<uint32_t>(end - imageStart_);
  imageHost_ = MapHost(imageSize_);
  std::memcpy(imageHost_ + (image_.HeaderAddress() - imageStart_), image_.file.data(),
              image_.file.size());

  stackHost_ = MapHost(kStackSize);
  for (uint32_t i = 0; i < kStackSize; ++i) stackHost_[i] = kStackPattern[i % 4];
  stubHost_ = MapHost(kStubSize);
  std::memset(stubHost_, 0xF4, kStubSize);  // hlt: never executed, the code hook serves these

  if (arena_.base() != kArenaBase || arena_.size() > kArenaLimit)
    throw EmuError("the PEI core's memory must lie at " + Hex(kArenaBase) + " and hold at most " +
                   Hex(kArenaLimit) + " bytes");
  ram_ = {
      {imageStart_, imageSize_, imageHost_, UC_PROT_READ | UC_PROT_EXEC, "the image"},
      {kStackGuardBase, kStackGuardSize, nullptr, UC_PROT_NONE, "the guard below the stack"},
      {kStackBase, kStackSize, stackHost_, UC_PROT_READ | UC_PROT_WRITE, "the cache-as-RAM stack"},
      {kStubBase, kStubSize, stubHost_, UC_PROT_READ | UC_PROT_EXEC, "the PEI core entry points"},
      {arena_.base(), static_cast<uint32_t>(arena_.size()), arena_.host(),
       UC_PROT_READ | UC_PROT_WRITE, "the PEI core's memory"},
  };
  std::sort(ram_.begin(), ram_.end(), [](const Ram& a, const Ram& b) { return a.start < b.start; });
  for (size_t i = 0; i + 1 < ram_.size(); ++i) {
    if (uint64_t{ram_[i].start} + ram_[i].size > ram_[i + 1].start)
      throw EmuError(ram_[i].name + " (" + Hex(ram_[i].start) + "+" + Hex(ram_[i].size) +
                     ") overlaps " + ram_[i + 1].name + " (" + Hex(ram_[i + 1].start) + ")");
  }
  // A board whose MCHBAR block would fall on RAM cannot be emulated.
  const uint32_t mchbar = board_.config().mchbarReg & ~1u;
  for (const Ram& r : ram_) {
    if (uint64_t{mchbar} + 0x8000 > r.start && mchbar < uint64_t{r.start} + r.size)
      throw EmuError("MCHBAR " + Hex(mchbar) + "+0x8000 overlaps " + r.name + " at " +
                     Hex(r.start));
  }
  for (const Ram& r : ram_)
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
  for (const Ram& r : ram_) {
    gap(at, r.start);
    at = uint64_t{r.start} + r.size;
  }
  gap(at, kFourGiB);
}

void Machine::BuildPeiData() {
  // 32-bit EFI_PEI_SERVICES: header, then one 4-byte entry per service.
  const uint32_t tableSize = 0x18 + 4 * kServiceCount;
  servicesTable_ = arena_.Alloc(tableSize, 16);
  uint8_t* t = arena_.Ptr(servicesTable_);
  const uint64_t signature = 0x5652455320494550ull;  // "PEI SERV"
  std::memcpy(t, &signature, 8);
  const uint32_t revision = (1u << 16) | 70, headerSize = tableSize;
  std::memcpy(t + 8, &revision, 4);
  std::memcpy(t + 12, &headerSize, 4);
  for (uint32_t i = 0; i < kServiceCount; ++i) {
    // CpuIo and PciCfg are PPI pointers, not functions; no such PPIs here.
    const uint32_t entry = (i == kCpuIo || i == kPciCfg) ? 0 : kServiceStub(i);
    std::memcpy(t + 0x18 + 4 * i, &entry, 4);
  }
  // The services pointer: the address of a cell holding the table address.
  servicesCell_ = arena_.Alloc(4, 4);
  std::memcpy(arena_.Ptr(servicesCell_), &servicesTable_, 4);
  // IDT (all gates absent), with the services pointer just below its base.
  const uint32_t idtBlock = arena_.Alloc(8 + kIdtLimit + 1, 8);
  idtBase_ = idtBlock + 8;
  std::memcpy(arena_.Ptr(idtBase_ - 4), &servicesCell_, 4);
  // The read-only variable PPI, its GUID and its descriptor.
  variablePpi_ = arena_.Alloc(8, 4);
  const uint32_t ppiEntries[2] = {kGetVariableStub, kNextVariableNameStub};
  std::memcpy(arena_.Ptr(variablePpi_), ppiEntries, 8);
  variableGuid_ = arena_.Alloc(16, 4);
  std::memcpy(arena_.Ptr(variableGuid_), &kEfiPeiReadOnlyVariable2PpiGuid, 16);
  variableDescriptor_ = arena_.Alloc(12, 4);
  const uint32_t descriptor[3] = {
      kTerminateList | static_cast<uint32_t>(EFI_PEI_PPI_DESCRIPTOR_PPI), variableGuid_,
      variablePpi_};
  std::memcpy(arena_.Ptr(variableDescriptor_), descriptor, 12);
  // A file handle for the entry (unused by the module).
  fileHandle_ = arena_.Alloc(16, 8);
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

std::string Machine::Where() const { return " (eip " + Hex(Reg(UC_X86_REG_EIP)) + ")"; }

void Machine::Fail(const std::string& message) const { throw EmuError(message); }

void Machine::FailInHook(const std::string& message) {
  if (!hookError_) hookError_ = message;
  uc_emu_stop(uc_);
}

const Machine::Ram* Machine::RamAt(uint32_t address, uint32_t length) const {
  for (const Ram& r : ram_) {
    if (address >= r.start && uint64_t{address} + length <= uint64_t{r.start} + r.size) return &r;
  }
  return nullptr;
}

const Machine::Ram& Machine::UsableRam(uint32_t address, uint32_t length,
                                       const std::string& what) const {
  const Ram* r = RamAt(address, length);
  if (r == nullptr || r->host == nullptr)
    Fail(what + ": " + Hex(address) + "+" + Hex(length) + " is not in emulated RAM" + Where());
  return *r;
}

void Machine::ReadGuest(uint32_t address, void* out, uint32_t length,
                        const std::string& what) const {
  if (length == 0) return;
  const Ram& r = UsableRam(address, length, what);
  std::memcpy(out, r.host + (address - r.start), length);
}

void Machine::WriteGuest(uint32_t address, const void* in, uint32_t length,
                         const std::string& what) {
  if (length == 0) return;
  const Ram& r = UsableRam(address, length, what);
  if ((r.perms & UC_PROT_WRITE) == 0)
    Fail(what + ": write into " + r.name + " at " + Hex(address) + Where());
  std::memcpy(r.host + (address - r.start), in, length);
}

bool Machine::EspInStack() const {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  return esp >= kStackBase && esp <= kStackTop;
}

std::string Machine::BoundPassed() const {
  if (!board_.trace().Full() && core_.BoundPassed().empty()) return "";
  return world_.BoundPassed();
}

void Machine::CheckBoundsInHook() {
  if (board_.trace().Full()) FailInHook(BoundPassed() + Where());
}

uint32_t Machine::Read32(uint32_t address, const std::string& what) const {
  uint32_t v;
  ReadGuest(address, &v, 4, what);
  return v;
}

void Machine::Write32(uint32_t address, uint32_t value, const std::string& what) {
  WriteGuest(address, &value, 4, what);
}

EFI_GUID Machine::ReadGuid(uint32_t address, const std::string& what) const {
  EFI_GUID g;
  ReadGuest(address, &g, sizeof g, what);
  return g;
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
    Write32(at, a, "arguments of " + what);
    at += 4;
  }
  esp -= 4;
  Write32(esp, kReturnTrap, "return address of " + what);
  const int saved_regs[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
  const uint32_t sentinels[4] = {kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp};
  for (int i = 0; i < 4; ++i) SetReg(saved_regs[i], sentinels[i]);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, function);
  SetReg(UC_X86_REG_EFLAGS, 0x2);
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
  return CallGuest(image_.EntryAddress(), {fileHandle_, servicesCell_}, "the entry point");
}

EFI_STATUS Machine::CallNotify(uint64_t notify, uint64_t descriptor, uint64_t ppi) {
  if (notify > 0xFFFFFFFFu || descriptor > 0xFFFFFFFFu || ppi > 0xFFFFFFFFu)
    Fail("notify call with a handle that is not a 32-bit guest address");
  return CallGuest(static_cast<uint32_t>(notify),
                   {servicesCell_, static_cast<uint32_t>(descriptor), static_cast<uint32_t>(ppi)},
                   "the notify callback");
}

EFI_STATUS Machine::InstallVariablePpi() {
  return core_.InstallPpi(kEfiPeiReadOnlyVariable2PpiGuid, variableDescriptor_, variablePpi_);
}

// ---- services ---------------------------------------------------------------

void Machine::Serve(uint32_t stub) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  if (!EspInStack())
    Fail("a PEI core call with esp " + Hex(esp) + ", outside the stack region " + Hex(kStackBase) +
         ".." + Hex(kStackTop - 1));
  const uint32_t ret = Read32(esp, "return address of a PEI core call");
  std::string name;
  if (stub == kGetVariableStub) {
    name = "GetVariable";
  } else if (stub == kNextVariableNameStub) {
    name = "NextVariableName";
  } else if (stub >= kStubBase && (stub - kStubBase) % 0x10 == 0 &&
             (stub - kStubBase) / 0x10 < kServiceCount) {
    name = sim::kPeiServiceNames[(stub - kStubBase) / 0x10];
  } else {
    Fail("jump into the PEI core at " + Hex(stub) + ", which is no entry point (return address " +
         Hex(ret) + ")");
  }
  auto arg = [&](uint32_t i) {
    return Read32(esp + 4 + 4 * i, name + " argument " + std::to_string(i + 1));
  };
  EFI_STATUS status = 0;
  if (stub == kGetVariableStub || stub == kNextVariableNameStub) {
    if (arg(0) != variablePpi_)
      Fail(name + " called with This " + Hex(arg(0)) + ", expected the variable PPI at " +
           Hex(variablePpi_) + " (return address " + Hex(ret) + ")");
    if (stub == kNextVariableNameStub)
      Fail(
          "the image called the variable PPI's NextVariableName, which the PEI core model does not "
          "serve"
          " (return address " +
          Hex(ret) + ")");
    status = ServeGetVariable(arg(1), arg(2), arg(3), arg(4), arg(5));
  } else {
    const uint32_t index = (stub - kStubBase) / 0x10;
    if (arg(0) != servicesCell_)
      Fail(name + " called with PeiServices " + Hex(arg(0)) + ", expected the services pointer " +
           Hex(servicesCell_) + " (return address " + Hex(ret) + ")");
    switch (index) {
      case kInstallPpi:
        status = ServeInstallPpi(arg(1));
        break;
      case kLocatePpi:
        status = ServeLocatePpi(arg(1), arg(2), arg(3), arg(4));
        break;
      case kNotifyPpi:
        status = ServeNotifyPpi(arg(1));
        break;
      case kGetHobList:
        status = ServeGetHobList(arg(1));
        break;
      case kCreateHob:
        status = ServeCreateHob(arg(1), arg(2), arg(3));
        break;
      default:
        Fail("the image called the PEI service " + name +
             ", which the PEI core model does not serve"
             " (return address " +
             Hex(ret) + ")");
    }
  }
  const std::string bound = BoundPassed();
  if (!bound.empty()) Fail(bound + " (in " + name + ", return address " + Hex(ret) + ")");
  // Back to the caller as a cdecl return: EAX, pop the return address.
  SetReg(UC_X86_REG_EAX, status);
  SetReg(UC_X86_REG_ESP, esp + 4);
  SetReg(UC_X86_REG_EIP, ret);
}

// The services check their arguments as the host adapter does (sim/HostRun),
// so that both builds make the same calls into the core.
EFI_STATUS Machine::ServeInstallPpi(uint32_t list) {
  if (list == 0) return EFI_INVALID_PARAMETER;
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const uint32_t d = list + 12 * i;
    const uint32_t flags = Read32(d, "InstallPpi descriptor Flags");
    const uint32_t guid = Read32(d + 4, "InstallPpi descriptor Guid");
    if (guid == 0 || (flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) return EFI_INVALID_PARAMETER;
    const uint32_t ppi = Read32(d + 8, "InstallPpi descriptor Ppi");
    const EFI_STATUS status = core_.InstallPpi(ReadGuid(guid, "InstallPpi Guid"), d, ppi);
    if (EFI_ERROR(status) || (flags & kTerminateList) != 0) return status;
  }
  return EFI_INVALID_PARAMETER;  // no end of list in sight
}

EFI_STATUS Machine::ServeLocatePpi(uint32_t guid, uint32_t instance, uint32_t descriptor,
                                   uint32_t ppi) {
  if (guid == 0 || ppi == 0) return EFI_INVALID_PARAMETER;
  uint64_t d = 0, p = 0;
  const EFI_STATUS status = core_.LocatePpi(ReadGuid(guid, "LocatePpi Guid"), instance, &d, &p);
  if (!EFI_ERROR(status)) {
    if (d > 0xFFFFFFFFu || p > 0xFFFFFFFFu)
      Fail("LocatePpi: the core returned a handle above 4 GiB");
    if (descriptor != 0) Write32(descriptor, static_cast<uint32_t>(d), "LocatePpi PpiDescriptor");
    Write32(ppi, static_cast<uint32_t>(p), "LocatePpi Ppi");
  }
  return status;
}

// Reads the guest's 12-byte descriptors up to TERMINATE_LIST.
EFI_STATUS Machine::ServeNotifyPpi(uint32_t list) {
  if (list == 0) return EFI_INVALID_PARAMETER;
  std::vector<sim::PeiCore::NotifyEntry> entries;
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    const uint32_t d = list + 12 * i;
    sim::PeiCore::NotifyEntry e;
    e.flags = Read32(d, "NotifyPpi descriptor Flags");
    const uint32_t guid = Read32(d + 4, "NotifyPpi descriptor Guid");
    e.notify = Read32(d + 8, "NotifyPpi descriptor Notify");
    if (guid == 0 || e.notify == 0) return EFI_INVALID_PARAMETER;
    e.guid = ReadGuid(guid, "NotifyPpi Guid");
    e.descriptor = d;
    entries.push_back(e);
    if ((e.flags & kTerminateList) != 0)
      return core_.NotifyPpi(entries);  // may call into the image
  }
  return EFI_INVALID_PARAMETER;
}

// Out-parameters are copied in and back out, so the guest sees exactly what
// the core wrote.
EFI_STATUS Machine::ServeGetHobList(uint32_t hobList) {
  if (hobList == 0) return core_.GetHobList(nullptr);
  uint32_t list = 0;
  const EFI_STATUS status = core_.GetHobList(&list);
  if (list != 0) Write32(hobList, list, "GetHobList HobList");
  return status;
}

EFI_STATUS Machine::ServeCreateHob(uint32_t type, uint32_t length, uint32_t hob) {
  uint32_t at = 0;
  const EFI_STATUS status = core_.CreateHob(
      static_cast<uint16_t>(type), static_cast<uint16_t>(length), hob != 0 ? &at : nullptr);
  if (at != 0) Write32(hob, at, "CreateHob Hob");  // whatever the status says
  return status;
}

EFI_STATUS Machine::ServeGetVariable(uint32_t name, uint32_t guid, uint32_t attributes,
                                     uint32_t dataSize, uint32_t data) {
  if (name == 0 || guid == 0) return EFI_INVALID_PARAMETER;
  std::u16string text;
  for (uint32_t i = 0;; ++i) {
    char16_t c;
    ReadGuest(name + 2 * i, &c, 2, "GetVariable VariableName");
    if (c == 0) break;
    if (i == kMaxNameChars) return EFI_INVALID_PARAMETER;
    text.push_back(c);
  }
  const EFI_GUID g = ReadGuid(guid, "GetVariable VariableGuid");
  uint32_t attr = attributes != 0 ? Read32(attributes, "GetVariable Attributes") : 0;
  const uint32_t size32 = dataSize != 0 ? Read32(dataSize, "GetVariable DataSize") : 0;
  // The core writes into a copy of the guest's buffer, and the whole copy goes
  // back: exactly the bytes that the core changed change. The buffer must be
  // the guest's RAM before the host allocates its copy.
  std::vector<uint8_t> buffer;
  if (data != 0 && size32 != 0) UsableRam(data, size32, "GetVariable Data");
  if (data != 0) {
    buffer.resize(size32);
    ReadGuest(data, buffer.data(), size32, "GetVariable Data");
  }
  uint64_t size = size32;
  const EFI_STATUS status =
      core_.GetVariable(text, g, attributes != 0 ? &attr : nullptr, dataSize != 0 ? &size : nullptr,
                        data != 0 ? buffer.data() : nullptr);
  if (size > 0xFFFFFFFFu) Fail("GetVariable: the core returned a DataSize above 4 GiB");
  if (dataSize != 0) Write32(dataSize, static_cast<uint32_t>(size), "GetVariable DataSize");
  if (attributes != 0) Write32(attributes, attr, "GetVariable Attributes");
  if (data != 0) WriteGuest(data, buffer.data(), size32, "GetVariable Data");
  return status;
}

// ---- hooks ------------------------------------------------------------------

void Machine::OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* m = static_cast<Machine*>(self);
  if (address - m->imageStart_ < m->imageSize_) {
    m->mmioReadsInInsn_ = m->mmioWritesInInsn_ = 0;
    if (++m->instructions_ > m->limit_)
      m->FailInHook("the instructions executed passed their bound of " + std::to_string(m->limit_) +
                    " at eip " + Hex(address));
    return;
  }
  if (address - kStubBase < kStubSize) {
    if (address != kReturnTrap) m->pendingStub_ = static_cast<uint32_t>(address);
    uc_emu_stop(m->uc_);
    return;
  }
  m->FailInHook("execution left the image: eip " + Hex(address) +
                " is neither image code nor a PEI core entry");
}

bool Machine::OnBadMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                          void* self) {
  auto* m = static_cast<Machine*>(self);
  const bool write = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED;
  const bool fetch = type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED;
  const std::string access = std::to_string(size) + "-byte " +
                             (write   ? "write"
                              : fetch ? "fetch"
                                      : "read");
  // All of the 4 GiB is mapped: an unmapped byte is one past its top.
  if (address >= kFourGiB) {
    m->FailInHook("a " + access + " that runs past the top of the 4 GiB address space (at " +
                  Hex(address) + ")" + m->Where());
    return false;
  }
  const uint32_t a = static_cast<uint32_t>(address);
  const Ram* r = m->RamAt(a, 1);
  const std::string where = r ? r->name : "memory-mapped I/O";
  if (r != nullptr && r->start == kStackGuardBase) {
    m->FailInHook("a " + access + " at " + Hex(a) + ", below the stack region " + Hex(kStackBase) +
                  ".." + Hex(kStackTop - 1) + " (esp " + Hex(m->Reg(UC_X86_REG_ESP)) + ")" +
                  m->Where());
  } else if (write) {
    m->FailInHook("write into " + where + " at " + Hex(a) + " by a " + std::to_string(size) +
                  "-byte store" + m->Where());
  } else if (fetch) {
    m->FailInHook("execution of " + where + " at " + Hex(a) + ", which is not executable" +
                  m->Where());
  } else {
    m->FailInHook("a " + access + " at " + Hex(a) + " in " + where + ", which is not readable" +
                  m->Where());
  }
  return false;
}

void Machine::OnInterrupt(uc_engine*, uint32_t number, void* self) {
  auto* m = static_cast<Machine*>(self);
  m->FailInHook("CPU exception or interrupt " + std::to_string(number) + m->Where());
}

bool Machine::AdmitAccess(const char* kind, uint32_t address, unsigned size,
                          uint32_t& countInInsn) {
  if (!EspInStack()) {
    FailInHook(std::string(kind) + " at " + Hex(address) + " with esp " + Hex(Reg(UC_X86_REG_ESP)) +
               ", outside the stack region " + Hex(kStackBase) + ".." + Hex(kStackTop - 1) +
               Where());
    return false;
  }
  if (++countInInsn > 1) {
    FailInHook("the instruction at eip " + Hex(Reg(UC_X86_REG_EIP)) + " makes one " + kind +
               " that reaches the board as several (at " + Hex(firstMmioInInsn_) + " and " +
               Hex(address) + ", " + std::to_string(size) +
               " bytes each): an 8- or 16-byte or unaligned access, which the trace cannot show "
               "as made");
    return false;
  }
  firstMmioInInsn_ = address;
  return true;
}

uint32_t Machine::OnIn(uc_engine*, uint32_t port, int size, void* self) {
  auto* m = static_cast<Machine*>(self);
  if (size != 1) {
    m->FailInHook(std::to_string(8 * size) + "-bit IN from port " + Hex(port) +
                  ": the board's ports are byte-wide" + m->Where());
    return 0xFFFFFFFFu;
  }
  if (!m->AdmitAccess("port read", port, 1, m->mmioReadsInInsn_)) return 0xFF;
  const uint8_t value = m->board_.PortIn(static_cast<uint16_t>(port));
  m->CheckBoundsInHook();
  return value;
}

void Machine::OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
  auto* m = static_cast<Machine*>(self);
  if (size != 1) {
    m->FailInHook(std::to_string(8 * size) + "-bit OUT to port " + Hex(port) +
                  ": the board's ports are byte-wide" + m->Where());
    return;
  }
  if (!m->AdmitAccess("port write", port, 1, m->mmioWritesInInsn_)) return;
  m->board_.PortOut(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
  m->CheckBoundsInHook();
}

uint64_t Machine::OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* gap) {
  auto* g = static_cast<MmioGap*>(gap);
  Machine* m = g->machine;
  const uint32_t a = g->base + static_cast<uint32_t>(offset);
  if (size != 1 && size != 2 && size != 4) {
    m->FailInHook(std::to_string(size) + "-byte read of memory-mapped I/O at " + Hex(a) +
                  m->Where());
    return 0;
  }
  if (!m->AdmitAccess("memory-mapped I/O read", a, size, m->mmioReadsInInsn_)) return 0;
  const uint32_t value = m->board_.Load(a, static_cast<uint8_t>(size));
  m->CheckBoundsInHook();
  return value;
}

void Machine::OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* gap) {
  auto* g = static_cast<MmioGap*>(gap);
  Machine* m = g->machine;
  const uint32_t a = g->base + static_cast<uint32_t>(offset);
  if (size != 1 && size != 2 && size != 4) {
    m->FailInHook(std::to_string(size) + "-byte write of memory-mapped I/O at " + Hex(a) +
                  m->Where());
    return;
  }
  if (!m->AdmitAccess("memory-mapped I/O write", a, size, m->mmioWritesInInsn_)) return;
  m->board_.Store(a, static_cast<uint8_t>(size), static_cast<uint32_t>(value));
  m->CheckBoundsInHook();
}

}  // namespace emu
