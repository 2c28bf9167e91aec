// Routing and tracing. Each access is sent where the hardware would send it,
// from the registers as they stand, not from what the module computes.
#include "BoardModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "BoardController.h"
#include "P2sbEngine.h"
#include "PciFunction.h"
#include "PrivateRegisters.h"
#include "internal/BoardProbe.h"

namespace sim {

namespace {

namespace window = hw::cfgwindow;
namespace sbwindow = hw::sbwindow;

constexpr std::string_view kMchbarName = "mchbar";
constexpr std::string_view kSuperIoName = "superio";
constexpr std::string_view kBoardCtlName = "boardctl";
constexpr std::string_view kTargetName[hw::lpc::kTargets] = {"target0", "target1", "target2",
                                                             "target3"};

// Returns a copy so that the BoardModel constructor can validate in its initialiser list: a
// rejected description throws before any Impl exists.
BoardConfig ValidatedOrThrown(const BoardConfig& config) {
  if (const std::optional<BoardConfigError> error = ValidateBoardConfig(config))
    throw std::invalid_argument("board description: " + Describe(*error));
  return config;
}

// A width outside 1, 2 and 4 is a caller's error and ends the process. Load and Store rely on this
// for their shifts: a width of 5 would shift a 32-bit value by 32, which is undefined.
void CheckWidth(const char* what, uint32_t address, uint8_t width) {
  if (width == 1 || width == 2 || width == 4) return;
  std::fprintf(stderr, "BoardModel::%s at 0x%08X: width %u is not 1, 2 or 4 bytes\n", what, address,
               width);
  std::abort();
}

// Decodes the bridge's raw configuration bytes on each call and caches nothing, so a register
// write counts from the next port access on. Entry 0 of genericRangesTarget stays 0, because
// target 0's slots go to genericRanges0.
LpcState LpcOf(const PciFunction& f) {
  namespace lpc = hw::lpc;
  using Generic = lpc::GenericRange;
  LpcState s{};
  s.ioDecodeRanges = Read<lpc::IoDecodeRanges>(f.cfg);
  for (unsigned t = 0; t < lpc::kTargets; ++t) s.ioEnables[t] = Read<lpc::IoEnables>(f.cfg, t);
  for (unsigned i = 0; i < lpc::kTarget0Slots; ++i)
    s.genericRanges0[i] = Read<Generic>(f.cfg, Generic::Index(0, i));
  for (unsigned t = 1; t < lpc::kTargets; ++t)
    s.genericRangesTarget[t] = Read<Generic>(f.cfg, Generic::Index(t, 0));
  return s;
}

// The reverse of LpcOf, used while the model is built. It writes f.cfg directly, past the rules of
// CfgWriteByte, and ignores entry 0 of c.genericRangesTarget.
void PutLpc(PciFunction& f, const BoardConfig& c) {
  namespace lpc = hw::lpc;
  using Generic = lpc::GenericRange;
  Write<lpc::IoDecodeRanges>(f.cfg, lpc::IoDecodeRanges::FromRaw(c.ioDecodeRanges));
  for (unsigned t = 0; t < lpc::kTargets; ++t)
    Write<lpc::IoEnables>(f.cfg, lpc::IoEnables::FromRaw(c.ioEnables[t]), t);
  for (unsigned s = 0; s < lpc::kTarget0Slots; ++s)
    Write<Generic>(f.cfg, Generic::FromRaw(c.genericRanges0[s]), Generic::Index(0, s));
  for (unsigned t = 1; t < lpc::kTargets; ++t)
    Write<Generic>(f.cfg, Generic::FromRaw(c.genericRangesTarget[t]), Generic::Index(t, 0));
}

}  // namespace

// The state behind BoardModel and the path of every access. Load and Store pick a region from the
// first byte's address, move the data byte by byte, then let the device engine and the trace see
// the access as a whole; PortIn and PortOut do the same for single bytes in I/O space. Routing is
// worked out anew from the current registers each time, so a write that moves a base or changes an
// enable affects the next access.
struct BoardModel::Impl {
  Impl(const BoardConfig& c, Trace& t)
      : config(c),
        trace(t),
        priv(c.privateRegs, c.privateReadOnly, c.espiTargetEnabled),
        superIo(c.superIoChip, c.superIoLdn),
        boardCtl(c.boardController) {
    // Must come before the search for the P2SB below: the engine is bound to the function that
    // this call adds.
    BuildFunctions();
    mchbar.assign(hw::mchbar::kBytes, 0);
    // Holds the byte as configured, without the extra one that BuildFunctions may add to the bus
    // number.
    mchbar[hw::mchbar::SecondaryBus::Offset()] = c.secondaryBusByte;
    // The engine exists exactly when a P2SB function does. CfgReadByte and CfgWriteByte rely on
    // that and dereference p2sb without a check once they have seen the function's kind.
    if (PciFunction* f = functions.Find(FunctionKind::P2sb)) p2sb.emplace(c.p2sb, *f, priv);
  }

  // Refers to the owning BoardModel's config_, as trace does to its trace_, so both must outlive
  // this object.
  const BoardConfig& config;
  Trace& trace;
  PciFunctions functions;
  std::optional<uint8_t> secondaryBus;
  // Indexed by offset from the block's base, not by address, so the contents survive when the base
  // register is moved or disabled.
  std::vector<uint8_t> mchbar;
  PrivateRegisters priv;
  std::optional<P2sbEngine> p2sb;
  SuperIo superIo;
  BoardController boardCtl;
  AccessFaults faults;
  std::string splitAccess;  // the first access SplitAccess names, in words

  void NoteSplit(const char* what, uint32_t address, uint8_t width) {
    // Keeps the first split access only; later ones leave the text as it is.
    if (!SplitAccess(address, width) || !splitAccess.empty()) return;
    char line[120];
    std::snprintf(line, sizeof line, "a %u-byte memory-mapped %s at 0x%08X %s accesses", width,
                  what, address, kSplitAccessWords);
    splitAccess = line;
  }

  // Cheap repeat of the last status poll while the engine stays busy.
  struct Poll {
    bool armed = false;
    uint32_t address = 0;
    uint8_t width = 0;
    uint32_t value = 0;
    // Any entry recorded since then changes the stamp, so a stale poll no longer matches even if
    // nothing cleared armed.
    uint64_t stamp = 0;  // the trace's stamp right after the poll was recorded
  } poll;

  // Primary functions first: they win a bus clash with the second bridge.
  void BuildFunctions() {
    PciFunction& host = functions.Add(FunctionKind::HostBridge, 0, 0, 0, hw::host::kDeviceIdValue);
    Write<hw::host::MchbarLow>(host.cfg, hw::host::MchbarLow::FromRaw(config.mchbarReg));
    Write<hw::host::SocKind>(host.cfg, hw::host::SocKind::FromRaw(config.socKind));
    PciFunction& lpc = functions.Add(FunctionKind::Lpc, 0, hw::lpc::kDevice, hw::lpc::kFunction,
                                     config.lpcDeviceId);
    if (!config.espiTargetsPresent) {
      std::fill(lpc.cfg.begin() + hw::lpc::kConventionalSpaceBytes, lpc.cfg.end(),
                hw::kAllOnes<uint8_t>);
    }
    PutLpc(lpc, config);
    if (config.p2sb.present) {
      functions.Add(FunctionKind::P2sb, 0, hw::p2sb::kDevice, hw::p2sb::kFunction,
                    hw::p2sb::kDeviceIdValue);
    }
    if (hw::lpc::HasSecondBridge(config.lpcDeviceId)) {
      const uint8_t plus = config.socKind == hw::host::kSocKindBusPlusOne ? 1 : 0;
      // With a byte of 0x80 the second bridge sits on bus 0x80, or on 0x81 for the bus-plus-one
      // kind. The cast wraps 0xFF plus one to bus 0, where the primary bridge has the same device
      // and function number.
      secondaryBus = static_cast<uint8_t>(config.secondaryBusByte + plus);
      functions.Add(FunctionKind::SecondaryLpc, *secondaryBus, hw::lpc::kDevice, hw::lpc::kFunction,
                    config.lpcDeviceId);
    }
    for (uint64_t address : config.blankFunctions) functions.AddBlank(address);
  }

  // Only for kinds that BuildFunctions adds unconditionally, the host bridge and the primary LPC
  // bridge, since the result of Find is dereferenced unchecked. Optional kinds must go through
  // Find and a null test.
  const PciFunction& Function(FunctionKind kind) const { return *functions.Find(kind); }

  // ---- PCI configuration ----
  uint8_t CfgReadByte(const PciFunction& f, uint32_t reg) const {
    if (f.kind == FunctionKind::P2sb) return p2sb->ReadByte(reg);
    return f.cfg[reg];
  }

  // A register the function does not have: beyond a conventional bridge's space.
  bool AbsentRegister(const PciFunction& f, uint32_t reg) const {
    return f.kind == FunctionKind::Lpc && !config.espiTargetsPresent &&
           reg >= hw::lpc::kConventionalSpaceBytes;
  }

  // The tests run per byte, so a wider store can take effect in part: a dword written at the host
  // bridge's 0xFC loses its lowest byte but stores the other three. The identity test comes first
  // and so covers the P2SB too, whose remaining registers belong to the engine rather than to
  // f.cfg.
  void CfgWriteByte(PciFunction& f, uint32_t reg, uint8_t value) {
    if (reg < hw::pci::kIdBytes || f.kind == FunctionKind::Blank) return;
    if (AbsentRegister(f, reg)) return;
    if (f.kind == FunctionKind::HostBridge && reg == hw::host::SocKind::Offset()) return;
    if (f.kind == FunctionKind::P2sb) return p2sb->WriteByte(reg, value);
    f.cfg[reg] = value;
  }

  // ---- MCHBAR ----
  std::optional<uint32_t> MchbarBase() const {
    // Decoded from the live registers on each call. An empty result means that no address reaches
    // the block.
    const ConfigSpace& host = Function(FunctionKind::HostBridge).cfg;
    return hw::host::DecodedMchbar(Read<hw::host::MchbarLow>(host),
                                   Read<hw::host::MchbarHigh>(host));
  }

  bool InMchbar(uint32_t address) const {
    const auto base = MchbarBase();
    // Comparing the distance from the base, after the lower bound is known to hold, avoids
    // computing an end address that could wrap past 4 GiB.
    return base && address >= *base && address - *base < hw::mchbar::kBytes;
  }

  // ---- memory routing ----
  bool InCfgWindow(uint32_t address) const {
    // With the defaults the window is 2 * 0x10000000 bytes long: 0xDFFFFFFF is inside, at distance
    // 0x1FFFFFFF, and 0xE0000000 is the first address outside.
    return address >= config.cfgWindowBase &&
           address - config.cfgWindowBase < config.cfgWindowSegments * window::kSegmentBytes;
  }
  bool InSbWindow(uint32_t address) const {
    return address >= config.sidebandWindowBase &&
           address - config.sidebandWindowBase < sbwindow::kBytes;
  }
  static uint8_t SbPort(uint32_t address) {
    // Taken from the full address rather than the offset in the window, so the window's base must
    // have zeros in the port field.
    return static_cast<uint8_t>(sbwindow::Port::Get(address));
  }
  // Null when no function sits at that place. The address must already be inside the configuration
  // window, or the subtraction wraps.
  PciFunction* CfgFunction(uint32_t address) {
    return functions.At(address - config.cfgWindowBase);
  }

  // The device is a view of a name held elsewhere; a trace entry makes its own string from it.
  struct Route {
    Region region;
    std::string_view device;
  };

  // The first match wins, so an MCHBAR placed over one of the windows is hidden by it. An address
  // in the configuration window with no function behind it still counts as PciConfig, with an
  // empty device name.
  Route RouteMem(uint32_t address) {
    if (InCfgWindow(address)) {
      const PciFunction* f = CfgFunction(address);
      return {Region::PciConfig, f ? std::string_view(f->name) : std::string_view()};
    }
    if (InSbWindow(address)) {
      const uint8_t port = SbPort(address);
      // No such port: nothing answers.
      return {priv.Exists(port) ? Region::Sideband : Region::Unmapped, priv.Name(port)};
    }
    if (InMchbar(address)) return {Region::Mchbar, kMchbarName};
    return {Region::Unmapped, {}};
  }

  // One byte of an access, read within the region the access started in.
  uint8_t MemReadByte(Region region, uint32_t address) {
    // Each byte is checked against the region again, because an access may run past its end. A
    // 4-byte load at 0xDFFFFFFE with the default windows gets two configuration bytes, then 0xFF
    // twice: the last two addresses lie in the sideband window, but the access does not change
    // region.
    switch (region) {
      case Region::PciConfig: {
        if (!InCfgWindow(address)) return hw::kAllOnes<uint8_t>;
        const PciFunction* f = CfgFunction(address);
        return f ? CfgReadByte(*f, window::Register::Get(address)) : hw::kAllOnes<uint8_t>;
      }
      case Region::Sideband:
        if (!InSbWindow(address) || !priv.Exists(SbPort(address))) return hw::kAllOnes<uint8_t>;
        return priv.ReadByte(SbPort(address), sbwindow::PrivateOffset(address));
      case Region::Mchbar:
        return InMchbar(address) ? mchbar[address - *MchbarBase()] : hw::kAllOnes<uint8_t>;
      default:
        return hw::kAllOnes<uint8_t>;
    }
  }

  // Mirrors MemReadByte, dropping bytes that fall outside the region. As the region is fixed
  // before the first byte, a store to the MCHBAR base register is not rerouted halfway by its own
  // effect.
  void MemWriteByte(Region region, uint32_t address, uint8_t value) {
    switch (region) {
      case Region::PciConfig:
        if (!InCfgWindow(address)) return;
        if (PciFunction* f = CfgFunction(address))
          CfgWriteByte(*f, window::Register::Get(address), value);
        return;
      case Region::Sideband:
        if (InSbWindow(address) && priv.Exists(SbPort(address)))
          priv.WriteByte(SbPort(address), sbwindow::PrivateOffset(address), value);
        return;
      case Region::Mchbar:
        if (InMchbar(address)) mchbar[address - *MchbarBase()] = value;
        return;
      default:
        return;
    }
  }

  // Whether this configuration access touches the P2SB's status byte.
  bool P2sbStatusAccess(Region region, uint32_t address, uint8_t width) {
    if (region != Region::PciConfig) return false;
    const PciFunction* f = CfgFunction(address);
    return f != nullptr && f->kind == FunctionKind::P2sb &&
           P2sbEngine::TouchesStatus(window::Register::Get(address), width);
  }

  // A repeat of a busy status poll: same value, one more count, nothing
  // built. Kept small so the poll loop of a wait costs a few nanoseconds.
  uint32_t Load(uint32_t address, uint8_t width) {
    // The shortcut holds only if a full read would give the same value: same address and width,
    // nothing recorded in between, and the engine still busy after this read. Dereferencing p2sb
    // is sound because RoutedLoad arms the poll only after a P2SB status read.
    if (poll.armed && address == poll.address && width == poll.width &&
        trace.Stamp() == poll.stamp && p2sb->BusyAfterNextRead()) {
      // Stands in for the StatusRead of the full path, so that skipped reads still count towards
      // the end of the busy time.
      p2sb->RepeatStatusRead();
      trace.CountLastAgain();
      return poll.value;
    }
    return RoutedLoad(address, width);
  }

  [[gnu::noinline]] uint32_t RoutedLoad(uint32_t address, uint8_t width) {
    CheckWidth("Load", address, width);
    NoteSplit("read", address, width);
    poll.armed = false;
    const Route r = RouteMem(address);
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Little-endian: 0x34 at the address and 0x12 one above it give 0x1234.
      value |= uint32_t{MemReadByte(r.region, address + i)} << (8 * i);
    }
    const bool status = P2sbStatusAccess(r.region, address, width);
    // Once per access, whatever its width, and after the bytes are fetched, so the caller sees the
    // status as it was before this read counted. The Busy test further down then asks about the
    // state after it.
    if (status) p2sb->StatusRead();
    // Applied before tracing, so the trace shows the value that the caller receives.
    value = faults.Read(Space::Mem, address, width, value);
    // True when the read was folded into the previous entry as a repeat; otherwise a new entry
    // starts with a count of 1.
    if (!trace.RepeatRead(Space::Mem, width, address, value, r.region, r.device)) {
      trace.Record(
          {Space::Mem, Op::Read, width, address, value, 1, r.region, std::string(r.device)});
    }
    // A planted fault may change any read: no shortcut past it.
    if (status && p2sb->Busy() && !faults.Armed())
      poll = {true, address, width, value, trace.Stamp()};
    return value;
  }

  void Store(uint32_t address, uint8_t width, uint32_t value) {
    CheckWidth("Store", address, width);
    NoteSplit("write", address, width);
    poll.armed = false;
    const Route r = RouteMem(address);
    // A lost write is still traced like any other, but reaches neither the registers nor the P2SB
    // engine.
    if (faults.WriteLost(Space::Mem, address)) {
      trace.Record(
          {Space::Mem, Op::Write, width, address, value, 1, r.region, std::string(r.device)});
      return;
    }
    // Sampled before the bytes go in, so that AfterStore learns the state the store met and not
    // one that its own bytes brought about.
    const bool wasBusy = p2sb && p2sb->Busy();
    for (unsigned i = 0; i < width; ++i) {
      MemWriteByte(r.region, address + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    // The engine acts once on the complete value, after the separate bytes have been stored.
    if (P2sbStatusAccess(r.region, address, width))
      p2sb->AfterStore(window::Register::Get(address), value, wasBusy);
    trace.Record(
        {Space::Mem, Op::Write, width, address, value, 1, r.region, std::string(r.device)});
  }

  // ---- I/O space ----
  int ForwardingTarget(uint16_t port) const {
    // The enables come from the private registers and the ranges from the primary bridge, both as
    // they stand now. The second bridge takes no part in port routing.
    std::array<bool, hw::lpc::kTargets> enabled{};
    for (unsigned t = 0; t < enabled.size(); ++t) enabled[t] = priv.EspiTargetEnabled(t);
    return sim::ForwardingTarget(port, LpcOf(Function(FunctionKind::Lpc)), enabled);
  }

  // A negative target means that no range claims the port. Both modelled port devices sit on
  // target 0, so a port sent to targets 1 to 3 is forwarded but goes unanswered, even if its
  // number is one of theirs.
  Route RouteIo(uint16_t port) const {
    const int target = ForwardingTarget(port);
    if (target < 0) return {Region::NotForwarded, {}};
    if (target > 0) return {Region::Unanswered, kTargetName[target]};
    if (port == hw::superio::kIndexPort || port == hw::superio::kDataPort)
      return {Region::SuperIo, kSuperIoName};
    if (BoardController::Holds(port)) return {Region::BoardController, kBoardCtlName};
    return {Region::Unanswered, kTargetName[0]};
  }

  uint8_t PortIn(uint16_t port) {
    poll.armed = false;
    const Route r = RouteIo(port);
    // Stays all ones for ports that are not forwarded or have no device.
    uint8_t value = hw::kAllOnes<uint8_t>;
    if (r.region == Region::SuperIo) value = superIo.Read(port);
    if (r.region == Region::BoardController) value = boardCtl.Read(port);
    value = static_cast<uint8_t>(faults.Read(Space::Io, port, 1, value));
    if (!trace.RepeatRead(Space::Io, 1, port, value, r.region, r.device)) {
      trace.Record({Space::Io, Op::Read, 1, port, value, 1, r.region, std::string(r.device)});
    }
    return value;
  }

  void PortOut(uint16_t port, uint8_t value) {
    poll.armed = false;
    const Route r = RouteIo(port);
    // Asked for every port write, including those that no device answers, and asked once, before
    // either device could take the value.
    const bool lost = faults.WriteLost(Space::Io, port);
    if (r.region == Region::SuperIo && !lost) superIo.Write(port, value);
    if (r.region == Region::BoardController && !lost) boardCtl.Write(port, value);
    trace.Record({Space::Io, Op::Write, 1, port, value, 1, r.region, std::string(r.device)});
  }
};

// Impl keeps a reference to config_ and reads it while being built, so config_ must be declared
// ahead of impl_ in the class.
BoardModel::BoardModel(const BoardConfig& config)
    : config_(ValidatedOrThrown(config)), impl_(std::make_unique<Impl>(config_, trace_)) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
BoardModel::~BoardModel() = default;

uint32_t BoardModel::Load(uint32_t address, uint8_t width) { return impl_->Load(address, width); }
void BoardModel::Store(uint32_t address, uint8_t width, uint32_t value) {
  impl_->Store(address, width, value);
}
uint8_t BoardModel::PortIn(uint16_t port) { return impl_->PortIn(port); }
void BoardModel::PortOut(uint16_t port, uint8_t value) { impl_->PortOut(port, value); }

bool BoardModel::TargetTakesCycles(unsigned target) const {
  return impl_->priv.EspiTargetEnabled(target);
}

LpcState BoardModel::Lpc() const { return LpcOf(impl_->Function(FunctionKind::Lpc)); }

const ConfigSpace& BoardModel::LpcConfig() const { return impl_->Function(FunctionKind::Lpc).cfg; }

// Empty when the LPC device ID has no second bridge.
std::optional<LpcState> BoardModel::SecondaryLpc() const {
  const PciFunction* f = impl_->functions.Find(FunctionKind::SecondaryLpc);
  if (f == nullptr) return std::nullopt;
  return LpcOf(*f);
}

std::optional<uint8_t> BoardModel::SecondaryBus() const { return impl_->secondaryBus; }

// Uses the low register alone and returns a plain number, so unlike Impl::MchbarBase it cannot
// report that the block is not decoded.
uint32_t BoardModel::MchbarBase() const {
  return hw::host::MchbarLow::BlockBase(
      Read<hw::host::MchbarLow>(impl_->Function(FunctionKind::HostBridge).cfg));
}

uint8_t BoardModel::SuperIoChipReg(uint8_t reg) const { return impl_->superIo.ChipReg(reg); }

std::map<uint8_t, SuperIoLdnState> BoardModel::SuperIoLdns() const { return impl_->superIo.Ldns(); }

uint8_t BoardModel::BoardControllerReg(uint16_t port) const {
  // The range test keeps Read's precondition. This looks at the register directly, so routing,
  // planned faults and the trace are not involved.
  return BoardController::Holds(port) ? impl_->boardCtl.Read(port) : hw::kAllOnes<uint8_t>;
}

void BoardModel::PlanFaults(const FaultPlan& plan) { impl_->faults.Plan(plan); }
const FaultEffect& BoardModel::Faults() const { return impl_->faults.Effect(); }
const std::string& BoardModel::SplitAccessMade() const { return impl_->splitAccess; }

uint32_t internal::BoardProbe::Mchbar32(uint32_t offset) const {
  // Written as a subtraction because offset + 4 could wrap: 0xFFFFFFFE + 4 is 2, which would pass
  // a plain upper-bound test. The bytes are read from storage, whether or not the block is
  // currently decoded.
  if (offset > hw::mchbar::kBytes - 4) return hw::kAllOnes<uint32_t>;
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t{board_.impl_->mchbar[offset + i]} << (8 * i);
  return v;
}

uint32_t internal::BoardProbe::PrivateReg(uint8_t portId, uint32_t offset) const {
  return board_.impl_->priv.ReadDword(portId, offset);
}

uint32_t internal::BoardProbe::EspiReg(uint32_t offset) const {
  return PrivateReg(hw::espi::kPort, offset);
}

bool internal::BoardProbe::DecodesOnTarget0(uint16_t port) const {
  return board_.impl_->ForwardingTarget(port) == 0;
}

int internal::BoardProbe::ForwardingTarget(uint16_t port) const {
  return board_.impl_->ForwardingTarget(port);
}

uint32_t internal::BoardProbe::P2sbMessagesCompleted() const {
  // A board without a P2SB has no engine and reports 0.
  return board_.impl_->p2sb ? board_.impl_->p2sb->Completed() : 0;
}

}  // namespace sim
