// The fault campaign's boots and judgements; see Campaign.h (the reports are in Report.cpp).
#include "Campaign.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "cli/BoardFile.h"
#include "cli/Runner.h"
#include "sim/BootCompare.h"
#include "sim/PeiInterface.h"
#include "sim/PortDecode.h"

namespace faults {

namespace {

namespace fs = std::filesystem;
using sim::FaultKind;
using sim::FaultPlan;
using sim::FaultSpan;
using sim::FaultWhere;
using sim::Op;
using sim::RunResult;
using sim::Space;

// IoTouched takes both ends of a range as inclusive, so 0x6E alone or 0x6F alone counts as
// touching the Super I/O. 0xE34A lies inside the board controller's range, so an access there
// counts for the rules on both.
constexpr uint16_t kSuperIoIndex = 0x6E, kSuperIoData = 0x6F;
constexpr uint16_t kBoardCtlFirst = 0xE300, kBoardCtlLast = 0xE3FF, kBoardCtlE34A = 0xE34A;
// Keeps the offset within one function's 4 KiB configuration space: 0xC00F90D0 & 0xFFF gives 0xD0.
constexpr uint32_t kPciRegisterMask = 0xFFF;
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kMessageRegsFirst = 0xD0, kMessageRegsLast = 0xDF;
// Campaign::Run recognises these two kinds of finding by their opening words, so a finding built
// from either must start with it exactly; otherwise a recorded reason no longer applies to it.
constexpr const char* kOutsideWrites = "writes a register no fault-free boot writes: ";
constexpr const char* kSplitFinding = "both builds end the boot at ";

std::string Hex(uint64_t v, int digits = 8) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// The member a service call of the trace names; none for the runner's own
// (InstallPpi) and for the core's dispatches.
std::optional<uint32_t> MemberOf(const std::string& service) {
  // Tested before the table of PEI service names, because a variable read has a member number of
  // its own.
  if (service == "GetVariable") return sim::kGetVariableMember;
  if (service == "InstallPpi" || service == "Notify") return std::nullopt;
  for (uint32_t i = 0; i < sim::kPeiServiceCount; ++i)
    if (service == sim::kPeiServiceNames[i]) return i;
  return std::nullopt;
}

// PI statuses each service the module calls may fail with.
std::vector<EFI_STATUS> FailuresOf(uint32_t member) {
  // Each status listed becomes two plans in KindsAt, one per span, so a GetVariable call yields
  // four boots and a CreateHob call two.
  if (member == sim::kGetVariableMember) return {EFI_NOT_FOUND, EFI_DEVICE_ERROR};
  const std::string name = sim::MemberName(member);
  if (name == "LocatePpi") return {EFI_NOT_FOUND};
  if (name == "GetHobList") return {sim::kEfiNotAvailableYet};
  return {EFI_OUT_OF_RESOURCES};  // NotifyPpi, CreateHob
}

// Used for the labels of service failures. A status added to FailuresOf needs a case here too, or
// its boots are all labelled "?".
const char* StatusName(EFI_STATUS s) {
  switch (s) {
    case EFI_NOT_FOUND:
      return "NOT_FOUND";
    case EFI_DEVICE_ERROR:
      return "DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case sim::kEfiNotAvailableYet:
      return "NOT_AVAILABLE_YET";
    default:
      return "?";
  }
}

bool IoTouched(const RunResult& r, uint16_t first, uint16_t last) {
  // The space is compared as well as the address, so a memory access at the same number does not
  // count as a port access.
  return std::any_of(r.trace.begin(), r.trace.end(), [&](const sim::TraceEntry& e) {
    return e.space == Space::Io && e.address >= first && e.address <= last;
  });
}

// The last call of `service` with `detail`, if the module made one.
const sim::ServiceCall* LastCall(const RunResult& r, const std::string& service,
                                 const std::string& detail = "") {
  // The loop runs to the end instead of stopping at a match, which is what makes the result the
  // last call. An empty detail matches any call of the service. The pointer leads into r.calls and
  // is good only while that result lives unchanged.
  const sim::ServiceCall* found = nullptr;
  for (const sim::ServiceCall& c : r.calls)
    if (c.service == service && (detail.empty() || c.detail == detail)) found = &c;
  return found;
}

// Where each port goes, 0..3 or -1, for the bridge `lpc`.
std::vector<int8_t> Decodes(const sim::LpcState& lpc, const std::array<bool, 4>& enabled) {
  // One slot for each of the 65536 ports. The counter is 32 bits wide because a 16-bit one would
  // wrap at 0xFFFF and never end the loop.
  std::vector<int8_t> out(0x10000);
  for (uint32_t p = 0; p < out.size(); ++p)
    out[p] = static_cast<int8_t>(sim::ForwardingTarget(static_cast<uint16_t>(p), lpc, enabled));
  return out;
}

// (opened elsewhere, not opened) of `now` against `clean`.
std::pair<bool, bool> WindowChange(const std::optional<sim::LpcState>& clean,
                                   const std::optional<sim::LpcState>& now,
                                   const std::array<bool, 4>& enabled) {
  // A bridge missing from either boot is not a window change here; Classify still sees it later,
  // when it compares the two states directly. Equal states skip the walk over all ports.
  if (clean == now || !clean || !now) return {false, false};
  const std::vector<int8_t> a = Decodes(*clean, enabled), b = Decodes(*now, enabled);
  bool elsewhere = false, notOpened = false;
  for (size_t p = 0; p < a.size(); ++p) {
    // A port that went to target 1 and now goes to 3 is elsewhere, and so is one that went nowhere
    // (-1) and now goes to 2. A port that went to 1 and now goes to -1 is not opened. Different
    // ports can set both flags in one boot.
    if (b[p] >= 0 && b[p] != a[p]) elsewhere = true;
    if (a[p] >= 0 && b[p] < 0) notOpened = true;
  }
  return {elsewhere, notOpened};
}

// Bus 0 only, in the form the trace uses for its devices: device 0x1F, function 1 gives "00:1F.1".
// The callers compare these strings for equality, so the format must stay the same.
std::string PrimaryName(uint32_t device, uint32_t function) {
  char b[16];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", 0u, device, function);
  return b;
}

// After the P2SB's vendor id read as 0xFFFF, no message register is written
// until the id is read again: the message is refused before any write.
std::string P2sbAbsentRule(const RunResult& r) {
  const std::string p2sb = PrimaryName(hw::p2sb::kDevice, hw::p2sb::kFunction);
  // Holds the verdict of the latest id read, so a later read of any other value lifts the ban on
  // message writes.
  bool absent = false;
  for (const sim::TraceEntry& e : r.trace) {
    if (e.region != sim::Region::PciConfig || e.device != p2sb) continue;
    const uint32_t reg = e.address & kPciRegisterMask;
    // Only a two-byte read at offset 0 counts as the id read. For example, 0xFFFF read at
    // 0xC00F9000 followed by a write to 0xC00F90D0 is a breach, as offset 0xD0 falls within 0xD0
    // to 0xDF.
    if (e.op == Op::Read && reg == kVendorId && e.width == 2) {
      absent = e.value == 0xFFFF;
    } else if (absent && e.op == Op::Write && reg >= kMessageRegsFirst && reg <= kMessageRegsLast) {
      return "a P2SB message register written after its vendor id read 0xFFFF: " +
             sim::FormatEntry(e);
    }
  }
  return "";
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::NoEffect:
      return "no effect";
    case Outcome::DevicesChanged:
      return "devices";
    case Outcome::StatusReported:
      return "status";
    case Outcome::WindowNotOpened:
      return "not opened";
    case Outcome::BoundHit:
      return "bound hit";
    case Outcome::WindowElsewhere:
      return "elsewhere";
    case Outcome::SplitAccess:
      return "split access";
    case Outcome::Unbounded:
      return "UNBOUNDED";
    case Outcome::Disagreement:
      return "DISAGREE";
  }
  // Reached only by a value that is none of the enumerators; without a default above, the compiler
  // can warn of an outcome left unnamed.
  return "?";
}

std::vector<CampaignBoard> CampaignBoards(const std::string& boardsDir) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(boardsDir))
    if (e.path().extension() == ".json") files.push_back(e.path());
  // Directory iteration has no specified order; sorting gives the campaign the same board order on
  // each run.
  std::sort(files.begin(), files.end());
  std::vector<CampaignBoard> out;
  for (const fs::path& f : files) {
    CampaignBoard b;
    b.name = f.filename().string();
    b.scenario = cli::LoadBoardFile(f.string(), &b.platform);
    out.push_back(std::move(b));
  }
  // The built platforms follow the board files. Their "platform " prefix is part of the name by
  // which a caller picks one out of the list.
  for (const std::string& platform : cli::BuiltPlatforms())
    out.push_back({"platform " + platform, platform, cli::PlatformBoard(platform)});
  return out;
}

// Expands a point into the plans to boot: six for a read (three kinds, two spans), two for a
// write, and two per failure status for a service call. Plans of the Once span come first.
std::vector<FaultPlan> KindsAt(const Point& point) {
  std::vector<FaultPlan> out;
  const FaultSpan spans[] = {FaultSpan::Once, FaultSpan::FromThenOn};
  for (FaultSpan span : spans) {
    // A fresh copy for each span, so the changes of kind and status below never reach the point
    // itself.
    FaultPlan p = point.plan;
    p.span = span;
    if (p.where == FaultWhere::Service) {
      for (EFI_STATUS s : FailuresOf(p.member)) {
        p.kind = FaultKind::Fails;
        p.status = s;
        out.push_back(p);
      }
    } else if (p.kind == FaultKind::Lost) {
      // PointsOf gives a write the kind Lost, which is the only fault planted on writes, so the
      // plan is used as it stands.
      out.push_back(p);
    } else {
      // The kind that came with a read only marks it as a read; it is replaced by each of the
      // three here.
      for (FaultKind k : {FaultKind::AllOnes, FaultKind::Zero, FaultKind::BitFlip}) {
        p.kind = k;
        out.push_back(p);
      }
    }
  }
  return out;
}

std::string KindLabel(const FaultPlan& plan) {
  std::string out;
  switch (plan.kind) {
    case FaultKind::AllOnes:
      out = "ones";
      break;
    case FaultKind::Zero:
      out = "zero";
      break;
    case FaultKind::BitFlip:
      out = "flip";
      break;
    case FaultKind::Lost:
      out = "lost";
      break;
    case FaultKind::Fails:
      out = StatusName(plan.status);
      break;
  }
  // The star marks a lasting fault: "lost" is a single lost write, "lost*" every one from then on.
  return plan.span == FaultSpan::FromThenOn ? out + "*" : out;
}

// Lists where a fault can be planted, from the fault-free boot: first each register access, then
// each service call that has a member number. The positions hold for a faulted boot because it
// runs the same way up to the planted fault.
std::vector<Point> PointsOf(const RunResult& clean) {
  std::vector<Point> out;
  uint64_t index = 0;
  for (const sim::TraceEntry& e : clean.trace) {
    // The index counts single accesses across the whole trace, not entries. If five accesses came
    // before, an entry with count 3 gives the points 5, 6 and 7.
    for (uint64_t k = 0; k < e.count; ++k, ++index) {
      Point p;
      p.plan.where = FaultWhere::Access;
      p.plan.access = index;
      // KindsAt tells writes from reads by this kind, so a write must carry Lost and a read
      // anything else.
      p.plan.kind = e.op == Op::Write ? FaultKind::Lost : FaultKind::AllOnes;
      char line[96];
      std::snprintf(line, sizeof line, "%s %s%u 0x%08X %s", e.space == Space::Io ? "io " : "mem",
                    e.op == Op::Read ? "R" : "W", e.width, e.address, e.device.c_str());
      p.where = line;
      p.access = e;
      out.push_back(p);
    }
  }
  std::map<uint32_t, uint32_t> calls;
  for (const sim::ServiceCall& c : clean.calls) {
    const std::optional<uint32_t> member = MemberOf(c.service);
    // Skipped before any counter moves, so calls without a member number do not shift the call
    // numbers of the others.
    if (!member) continue;
    Point p;
    p.plan.where = FaultWhere::Service;
    p.plan.member = *member;
    // Calls are numbered from 0 for each member separately: two GetVariable calls get 0 and 1,
    // whatever other services are called between them.
    p.plan.call = calls[*member]++;
    p.plan.kind = FaultKind::Fails;
    p.where = c.service + " call " + std::to_string(p.plan.call) +
              (c.detail.empty() || c.service != "GetVariable" ? "" : " " + c.detail);
    out.push_back(p);
  }
  return out;
}

// Keyed by space and address alone, so repeated writes count once and neither the width nor the
// value written matters to the rule on outside writes.
WriteSet WritesOf(const RunResult& result) {
  WriteSet out;
  for (const sim::TraceEntry& e : result.trace)
    if (e.op == Op::Write) out.insert({e.space, e.address});
  return out;
}

// Several effects may hold at once, and the order of the tests decides which one is reported. A
// port sent to the wrong target outranks a bound hit, which outranks a window left closed, then a
// changed status, then any other difference in the devices or the tracking table.
Outcome Classify(const RunResult& clean, const RunResult& faulted) {
  // The same target enables are used to decode both boots, so a difference in routing comes from
  // the bridge registers alone.
  const std::array<bool, 4>& enabled = faulted.before.targetsEnabled;
  const auto [elsewhere1, notOpened1] = WindowChange(clean.after.lpc, faulted.after.lpc, enabled);
  const auto [elsewhere2, notOpened2] =
      WindowChange(clean.after.secondaryLpc, faulted.after.secondaryLpc, enabled);
  if (elsewhere1 || elsewhere2) return Outcome::WindowElsewhere;
  if (faulted.fault.boundHit) return Outcome::BoundHit;
  if (notOpened1 || notOpened2) return Outcome::WindowNotOpened;
  if (faulted.entryStatus != clean.entryStatus || faulted.callbackStatus != clean.callbackStatus)
    return Outcome::StatusReported;
  if (faulted.after.lpc != clean.after.lpc ||
      faulted.after.secondaryLpc != clean.after.secondaryLpc ||
      faulted.after.superIoChip23 != clean.after.superIoChip23 ||
      faulted.after.superIoLdns != clean.after.superIoLdns ||
      faulted.after.boardController != clean.after.boardController ||
      faulted.trackingTable != clean.trackingTable)
    return Outcome::DevicesChanged;
  return Outcome::NoEffect;
}

std::vector<std::string> Findings(const FaultPlan& plan, const RunResult& clean,
                                  const RunResult& faulted, const WriteSet& allowed) {
  std::vector<std::string> out;
  for (const sim::TraceEntry& e : faulted.trace) {
    // The first such write is reported and the rest are dropped, so one stray address does not
    // flood the findings of a boot.
    if (e.op == Op::Write && !allowed.count({e.space, e.address})) {
      out.push_back(kOutsideWrites + sim::FormatEntry(e));
      break;
    }
  }
  if (!faulted.hobListProblem.empty()) out.push_back("HOB list: " + faulted.hobListProblem);
  if (std::string p2sb = P2sbAbsentRule(faulted); !p2sb.empty()) out.push_back(p2sb);
  // The entry's only error is a tracked request's; the Super I/O is then
  // left untouched.
  if (EFI_ERROR(faulted.entryStatus) && IoTouched(faulted, kSuperIoIndex, kSuperIoData))
    out.push_back("the entry fails with " + Hex(faulted.entryStatus) + " after the Super I/O");
  // Whenever the PPI is found, the callback returns the "PchSetup" read's
  // status; with a "Setup" read that failed nothing is programmed from it,
  // with a "PchSetup" read that failed register 0xE34A is left alone.
  const sim::ServiceCall* locate = LastCall(faulted, "LocatePpi");
  // These rules need a PPI that was found; if the last LocatePpi failed or was never made, the
  // callback has no variable read to answer for.
  if (faulted.callbackRan && locate != nullptr && !EFI_ERROR(locate->status)) {
    const sim::ServiceCall* pch = LastCall(faulted, "GetVariable", "PchSetup");
    // A callback that never read "PchSetup" breaks the rule as well, since there is then no status
    // its result could come from.
    if (pch == nullptr || faulted.callbackStatus != pch->status)
      out.push_back("the callback's result is not the \"PchSetup\" read's status");
    const sim::ServiceCall* setup = LastCall(faulted, "GetVariable", "Setup");
    if (setup != nullptr && EFI_ERROR(setup->status) &&
        IoTouched(faulted, kBoardCtlFirst, kBoardCtlLast))
      out.push_back("the board controller programmed from a \"Setup\" read that failed");
    if (pch != nullptr && EFI_ERROR(pch->status) &&
        IoTouched(faulted, kBoardCtlE34A, kBoardCtlE34A))
      out.push_back("register 0xE34A programmed from a \"PchSetup\" read that failed");
  }
  // The rules above judge the boot by its own trace and calls. Those below depend on which service
  // was made to fail.
  if (plan.where == FaultWhere::Service) {
    const std::string member = sim::MemberName(plan.member);
    if (member == "NotifyPpi" && (faulted.entryStatus != clean.entryStatus || faulted.callbackRan))
      out.push_back("a NotifyPpi that failed changes the entry's result or still calls back");
    if (member == "CreateHob" && faulted.entryStatus != EFI_UNSUPPORTED) {
      out.push_back("the tracking HOB not created, and the entry returns " +
                    Hex(faulted.entryStatus) + ", not EFI_UNSUPPORTED");
    }
    // Called without a detail, LastCall matches a read of any variable.
    if (member == "LocatePpi" && (LastCall(faulted, "GetVariable") != nullptr ||
                                  IoTouched(faulted, kBoardCtlFirst, kBoardCtlLast))) {
      out.push_back("no variable PPI found, and the callback still reads or programs");
    }
  }
  return out;
}

// Gives the known explanation for a wrong read at a few registers whose value steers later writes,
// or an empty string. The point's access comes from the fault-free trace, so the address is the
// one the module meant to read. Points on writes and service calls get no reason.
std::string RecordedReason(const Point& point) {
  if (!point.access || point.access->op != Op::Read) return "";
  const sim::TraceEntry& e = *point.access;
  const uint32_t reg = e.address & kPciRegisterMask;
  const std::string lpc = PrimaryName(hw::lpc::kDevice, hw::lpc::kFunction);
  if (e.region == sim::Region::PciConfig && e.device == PrimaryName(0, 0) &&
      reg == hw::host::MchbarLow::Offset()) {
    return "MCHBAR read wrong: the mirrors are stored at that base plus their offsets "
           "(GetMchBar does not test the enable bit)";
  }
  // The mask yields the offset within the MCHBAR window whatever its base, given that the window's
  // size is a power of two and its base is aligned to that size.
  if (e.region == sim::Region::Mchbar &&
      (e.address & (hw::mchbar::kBytes - 1)) == hw::mchbar::SecondaryBus::Offset()) {
    return "second bridge's bus read wrong: its copies go to the bridge on that bus";
  }
  if (e.region == sim::Region::PciConfig && e.device == lpc &&
      (reg == hw::lpc::IoDecodeRanges::Offset() || reg == hw::lpc::IoEnables::Offset(0))) {
    return "decode ranges or enables read wrong: the new value is built from that read, and "
           "the skip test reads the register again";
  }
  return "";
}

Campaign::Campaign() = default;
Campaign::~Campaign() = default;

// An image is loaded on the first boot of its platform and the engine kept for later ones. The
// engine is held through a pointer, so the reference returned stays good as more platforms are
// added.
emu::Engine& Campaign::EngineOf(const std::string& platform) {
  auto it = engines_.find(platform);
  if (it != engines_.end()) return *it->second;
  auto engine = std::make_unique<emu::Engine>(emu::LoadTeImage(cli::DefaultImagePath(platform)));
  return *engines_.emplace(platform, std::move(engine)).first->second;
}

// Gives the baseline the faulted boots are measured against. Both builds must finish and agree
// without a fault; otherwise it throws, since a later difference could not be put down to the
// planted fault.
RunResult Campaign::Clean(const CampaignBoard& board) {
  std::string bound;
  RunResult h = host_.Run(board.scenario, cli::HostEntry(board.platform), &bound);
  if (!bound.empty()) throw std::runtime_error(board.name + ": the fault-free boot: " + bound);
  const emu::EmuOutcome e = EngineOf(board.platform).TryRun(board.scenario);
  if (!e.result) throw std::runtime_error(board.name + ": the fault-free image: " + e.error);
  const std::string diff = sim::BootDifferences(h, *e.result, "host", "image");
  if (!diff.empty())
    throw std::runtime_error(board.name + ": the fault-free boots differ:\n" + diff);
  return h;
}

// The result is dropped, so the caller learns nothing of how the boot ended.
void Campaign::EmulatedBoot(const CampaignBoard& board, const sim::Scenario& scenario) {
  EngineOf(board.platform).TryRun(scenario);
}

void Campaign::HostBoot(const CampaignBoard& board, const sim::Scenario& scenario) {
  host_.Run(scenario, cli::HostEntry(board.platform));
}

// Boots the same plan in both builds, then judges it in steps: whether both finished, whether they
// agree, what changed against the clean boot, and which rules broke. A recorded reason is added
// last, as it depends on all the findings.
Boot Campaign::Run(const CampaignBoard& board, const Point& point, const FaultPlan& plan,
                   const RunResult& clean, const WriteSet& allowed) {
  Boot b{board.name, point.where, KindLabel(plan), Outcome::NoEffect, {}, {}};
  sim::Scenario s = board.scenario;
  // Planted in a copy, so the board's own scenario stays free of faults for the next plan.
  s.fault = plan;
  std::string bound;
  const RunResult h = host_.Run(s, cli::HostEntry(board.platform), &bound);
  const emu::EmuOutcome e = EngineOf(board.platform).TryRun(s);
  if (!bound.empty() || !e.result) {
    // Both past a bound is a bound passed, both ended at the same split
    // access a split access; one build alone is a disagreement.
    const bool both = !bound.empty() && !e.result;
    b.outcome = both ? Outcome::Unbounded : Outcome::Disagreement;
    // The text from at + 4 skips " at " and takes ten characters, "0x" and eight digits: " at
    // 0xC00F8084" gives "0xC00F8084". The image's error must hold the same address, or the two
    // builds did not stop at the same access.
    const size_t at = bound.find(" at 0x");
    if (both && at != std::string::npos &&
        bound.find(sim::kSplitAccessWords) != std::string::npos &&
        e.error.find(sim::kSplitAccessWords) != std::string::npos &&
        e.error.find(bound.substr(at + 4, 10)) != std::string::npos) {
      // Unlike the branch below, this one does not return: the trace up to the split access is
      // still checked against the rules.
      b.outcome = Outcome::SplitAccess;
      b.findings.push_back(kSplitFinding + bound);
    } else {
      b.findings.push_back("host: " + (bound.empty() ? std::string("within bounds") : bound) +
                           "; image: " + (e.result ? std::string("within bounds") : e.error));
      // Returns before the rules and the recorded reason, so such a boot is never marked as
      // explained.
      return b;
    }
  } else {
    const std::string diff = sim::BootDifferences(h, *e.result, "host", "image");
    if (!diff.empty()) {
      b.outcome = Outcome::Disagreement;
      b.findings.push_back("the builds differ:\n" + diff);
    } else {
      b.outcome = Classify(clean, h);
    }
  }
  // Only the host's result is checked; the image's was compared with it above, or stopped at the
  // same split access.
  const std::vector<std::string> rules = Findings(plan, clean, h, allowed);
  b.findings.insert(b.findings.end(), rules.begin(), rules.end());
  const std::string reason = RecordedReason(point);
  // The test for no findings is needed because all_of is true of an empty list. One finding of
  // another sort, such as a malformed HOB list beside an outside write, leaves the whole boot
  // without a recorded reason.
  const bool explained =
      !reason.empty() && !b.findings.empty() &&
      std::all_of(b.findings.begin(), b.findings.end(), [](const std::string& f) {
        return f.rfind(kOutsideWrites, 0) == 0 || f.rfind(kSplitFinding, 0) == 0;
      });
  if (explained) b.recorded = reason;
  return b;
}

std::vector<BoardRun> RunCampaign(Campaign& campaign, const std::vector<CampaignBoard>& all,
                                  const std::vector<CampaignBoard>& boards) {
  // The allowed writes are the union over all boards, not just those being run: a wrong read may
  // send the module down a path that another board takes without a fault, and those writes are not
  // findings.
  WriteSet allowed;
  for (const CampaignBoard& b : all) {
    const WriteSet w = WritesOf(campaign.Clean(b));
    allowed.insert(w.begin(), w.end());
  }
  std::vector<BoardRun> runs;
  for (const CampaignBoard& board : boards) {
    BoardRun run{board, {}, {}};
    // Booted again to have this board's own baseline; the points, and so the plans, are taken from
    // it.
    const RunResult clean = campaign.Clean(board);
    run.points = PointsOf(clean);
    for (const Point& p : run.points) {
      // Each plan costs a host boot and an emulated one, so a single read point takes twelve
      // boots.
      for (const FaultPlan& plan : KindsAt(p))
        run.boots.push_back(campaign.Run(board, p, plan, clean, allowed));
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace faults
