// The fault catalogue: one row per failure the module handles, from the entry
// down to the sideband messages and the HOB walk, with the decided behaviour
// (refused targets change nothing, generic failures are reported, variables
// not read program nothing, no wrap past port 0xFFFF, any overlap with
// another target is a claim). Each row: the board and PEI core it needs, the
// operation, the result expected, and what the board's trace may show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/BoardIo.h"
#include "chipset/Sideband.h"
#include "chipset/SidebandMessage.h"
#include "chipset/internal/Sideband.h"
#include "chipset/internal/SidebandMessage.h"
#include "decode/GenericIoRange.h"
#include "decode/IoDecode.h"
#include "decode/RangeTracking.h"
#include "decode/internal/GenericIoRange.h"
#include "pei/Hob.h"
#include "sim/HostRun.h"
#include "sim/Trace.h"
#include "support/TrackedRequest.h"

// The two stuck-busy rows poll 0x0FFFFFFF times; the sanitizers make that
// take minutes, so there they are skipped (the plain build runs them).
#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_SANITIZED 1
#endif
#endif

namespace {

using sim::HostPei;
using sim::TraceEntry;

constexpr uint64_t kNull = 0;
constexpr uint64_t kOnes32 = 0xFFFFFFFF;
constexpr uint32_t kLpc = 0xC00F8000;
constexpr uint32_t kP2sb = 0xC00F9000;
constexpr uint32_t kHostKind = 0xC00000FC;
constexpr uint32_t kUntouchedData = 0x5A5A5A5A;
constexpr uint8_t kUntouchedResponse = 0xEE;

// What the trace of the operation may hold.
enum class Written {
  NoAccess,        // no access at all
  Nothing,         // reads only
  TargetTestOnly,  // only the reads of the eSPI target test (host kind, sideband)
  AsChecked,       // writes expected; the row's own check says which
};

// What a row's operation leaves for its checks.
struct Outcome {
  HostPei& host;
  uint64_t result;
  uint32_t data = kUntouchedData;
  uint8_t response = kUntouchedResponse;
  std::vector<uint8_t> hobListBefore;  // the HOB list's bytes before the operation
  const std::vector<TraceEntry>& Trace() const { return host.Board().AccessTrace().Entries(); }
};

struct FaultRow {
  const char* name;
  std::function<void(sim::Scenario&)> arrange;
  std::function<uint64_t(Outcome&)> act;
  uint64_t result;
  Written written;
  std::function<void(const Outcome&)> check = nullptr;
  bool slow = false;
};

// ---- arrangements ----

// Every decode register 0, eSPI targets 1..3 disabled, no variables.
void Plain(sim::Scenario& s) {
  s.board.espiTargetEnabled = {true, false, false, false};
  s.pei.variables.clear();
  s.pei.variablePpi = sim::VariablePpiWhen::Never;
}

// The board's windows already open: the Super I/O's and the board controller's.
void WindowsOpen(sim::Scenario& s) { s.board.genericRanges0 = {0x00040069, 0x00FCE301, 0, 0}; }

std::vector<uint8_t> RangeTable(std::initializer_list<std::array<uint16_t, 2>> spans) {
  std::vector<uint8_t> t(56, 0);
  size_t r = 0;
  for (const auto& span : spans) {
    uint8_t* rec = t.data() + 14 * r++;
    const uint16_t v[6] = {0,
                           span[0],
                           span[1],
                           static_cast<uint16_t>(span[0] & 0xFF00),
                           static_cast<uint16_t>(span[0] | 0xFF),
                           static_cast<uint16_t>(span[1] - span[0] + 1)};
    for (int i = 0; i < 6; ++i) std::memcpy(rec + 2 * i, &v[i], 2);
    rec[12] = 1;
  }
  return t;
}

std::function<void(sim::Scenario&)> WithTable(std::vector<uint8_t> table) {
  return [table](sim::Scenario& s) {
    Plain(s);
    s.pei.initialHobs.push_back({0x0004, sim::kRangeTrackingHobGuid, table});
  };
}

const std::vector<uint8_t> kFourBlocksFull =
    RangeTable({{0x1000, 0x100F}, {0x2000, 0x200F}, {0x4000, 0x400F}, {0x5000, 0x500F}});
const std::vector<uint8_t> kThreeBlocksFull =
    RangeTable({{0x1000, 0x100F}, {0x2000, 0x200F}, {0x4000, 0x400F}});

// Default option variables, one of them resized or dropped.
std::function<void(sim::Scenario&)> Variables(int64_t setupSize, int64_t pchSize) {
  return [=](sim::Scenario& s) {
    Plain(s);
    WindowsOpen(s);
    s.pei = sim::DefaultPeiConfig();
    s.pei.variablePpi = sim::VariablePpiWhen::Never;
    std::vector<sim::Variable> kept;
    for (sim::Variable v : s.pei.variables) {
      const int64_t size = v.name == u"Setup" ? setupSize : pchSize;
      if (size < 0) continue;  // missing
      v.data.resize(static_cast<size_t>(size), 0);
      kept.push_back(v);
    }
    s.pei.variables = kept;
  };
}

// A fault planted at the first access of the fault-free boot of `s` that
// `match` picks.
void PlantAtFirst(sim::Scenario& s, const std::function<bool(const TraceEntry&)>& match,
                  sim::FaultKind kind) {
  const sim::RunResult clean = sim::RunHost(s, &_ModuleEntryPoint);
  uint64_t index = 0;
  for (const TraceEntry& e : clean.trace) {
    if (match(e)) break;
    index += e.count;
  }
  s.fault.where = sim::FaultWhere::Access;
  s.fault.access = index;
  s.fault.kind = kind;
}

bool AtAddress(const TraceEntry& e, uint32_t address) {
  return e.op == sim::Op::Read && e.address == address;
}

constexpr uint32_t kMchbarLow = 0xC0000048;
constexpr uint32_t kDecodeRanges = kLpc + 0x80;
constexpr uint32_t kMirrorSlot0 = 0x7A30;
constexpr uint32_t kRangesMirror = 0x7A70;

std::function<void(sim::Scenario&)> MchbarReads(sim::FaultKind kind) {
  return [kind](sim::Scenario& s) {
    PlantAtFirst(
        s, [](const TraceEntry& e) { return AtAddress(e, kMchbarLow); }, kind);
  };
}

// The second bridge of a PCH that has one, its bus byte read wrong.
void SecondBusReadAllOnes(sim::Scenario& s) {
  s.board.lpcDeviceId = 0xAE05;
  s.board.secondaryBusByte = 0x80;
  PlantAtFirst(
      s,
      [](const TraceEntry& e) {
        return e.op == sim::Op::Read && e.region == sim::Region::Mchbar &&
               (e.address & 0x7FFF) == 0x6DA8;
      },
      sim::FaultKind::AllOnes);
}

bool Wrote(const std::vector<TraceEntry>& writes, uint32_t address) {
  return std::any_of(writes.begin(), writes.end(),
                     [address](const TraceEntry& e) { return e.address == address; });
}

// ---- operations ----

EFI_STATUS Boot(HostPei& host) {
  const auto when = host.Core().Config().variablePpi;
  if (when == sim::VariablePpiWhen::BeforeEntry) host.InstallVariablePpi();
  const EFI_STATUS status = host.CallEntry(&_ModuleEntryPoint);
  if (when == sim::VariablePpiWhen::AfterEntry) host.InstallVariablePpi();
  return status;
}

uint64_t Callback(HostPei& host) {
  return OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(host.Services()), nullptr, nullptr);
}

uint64_t CallbackWithPpi(Outcome& r) {
  r.host.InstallVariablePpi();
  r.host.Board().AccessTrace().Clear();
  return Callback(r.host);
}

// An access object on port 0x6D through P2SB messages.
struct MessageObject {
  P2SB_BASES bases;
  SIDEBAND_ACCESS access;
  MessageObject() {
    GetEspiAccess(&bases, &access);
    access.AccessMethod = kSidebandMethodMessage;
  }
};

uint64_t Sbi(Outcome& r, uint32_t opcode) {
  return SbiExecute(0x6D, opcode, 0xF9000, 0xC210, 0, 0xF, 0, &r.data, &r.response);
}

// ---- checks ----

int Calls(const Outcome& r, const char* service) {
  int n = 0;
  for (const sim::ServiceCall& c : r.host.Core().Calls()) n += c.service == service;
  return n;
}

std::vector<TraceEntry> Ports(const Outcome& r, uint16_t first, uint16_t last) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : r.Trace())
    if (e.space == sim::Space::Io && e.address >= first && e.address <= last) out.push_back(e);
  return out;
}

std::vector<TraceEntry> MemWrites(const Outcome& r) {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : r.Trace())
    if (e.space == sim::Space::Mem && e.op == sim::Op::Write) out.push_back(e);
  return out;
}

std::vector<uint8_t> HobList(HostPei& host) {
  const uint8_t* list =
      reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(host.Core().HobListAddress()));
  const uint8_t* at = list;
  while (true) {
    uint16_t type, length;
    std::memcpy(&type, at, 2);
    std::memcpy(&length, at + 2, 2);
    at += 8;
    if (type == 0xFFFF) break;
    at += length - 8;
  }
  return {list, at};
}

void NoHobLookup(const Outcome& r) {
  EXPECT_EQ(Calls(r, "GetHobList"), 0);
  EXPECT_EQ(Calls(r, "CreateHob"), 0);
}

void HobListUnchanged(const Outcome& r) { EXPECT_EQ(HobList(r.host), r.hobListBefore); }

void BothVariablesAsked(const Outcome& r) { EXPECT_EQ(Calls(r, "GetVariable"), 2); }

void NoBoardControllerAccess(const Outcome& r) {
  BothVariablesAsked(r);
  EXPECT_TRUE(Ports(r, 0xE300, 0xE3FF).empty());
}

void BlocksButNotE34A(const Outcome& r) {
  BothVariablesAsked(r);
  EXPECT_FALSE(Ports(r, 0xE316, 0xE316).empty()) << "block A not programmed";
  EXPECT_FALSE(Ports(r, 0xE326, 0xE326).empty()) << "block B not programmed";
  EXPECT_TRUE(Ports(r, 0xE34A, 0xE34A).empty()) << "0xE34A touched";
  for (const TraceEntry& e : r.Trace()) EXPECT_EQ(e.space, sim::Space::Io);
}

void ScriptRan(const Outcome& r) {
  const auto ldns = r.host.Board().SuperIoLdns();
  ASSERT_TRUE(ldns.count(1));
  EXPECT_EQ(ldns.at(1).regs.at(0x30), 0x01);
  EXPECT_EQ(Ports(r, 0x6E, 0x6F).size(), 15u);
}

void ResponseAndDataUntouched(const Outcome& r) {
  EXPECT_EQ(r.response, kUntouchedResponse);
  EXPECT_EQ(r.data, kUntouchedData);
}

// Address, extended address, command, routing, data, start: the whole message.
void MessageRegistersWritten(const Outcome& r) {
  std::vector<uint32_t> written;
  for (const TraceEntry& e : MemWrites(r)) written.push_back(e.address - kP2sb);
  EXPECT_EQ(written, (std::vector<uint32_t>{0xD0, 0xDC, 0xD8, 0xDA, 0xD4, 0xD8}));
}

std::function<void(const Outcome&)> MessageSent(uint8_t response) {
  return [response](const Outcome& r) {
    EXPECT_EQ(r.response, response);
    EXPECT_EQ(r.data, kUntouchedData);
    MessageRegistersWritten(r);
  };
}

// ---- the table ----

const FaultRow kRows[] = {
    // Entry, decode windows and callback.
    {"CreateHobFailsEntryStopsBeforeAnyRegister",
     [](sim::Scenario& s) { Plain(s), s.pei.createHobFails = true; },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_UNSUPPORTED, Written::NoAccess,
     [](const Outcome& r) {
       EXPECT_EQ(Calls(r, "NotifyPpi"), 1) << "notification not registered";
     }},
    {"NotifyPpiFailsNotReported", [](sim::Scenario& s) { Plain(s), s.pei.notifyPpiFails = true; },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       ScriptRan(r);
       EXPECT_EQ(hw::RawValues(r.host.Board().Lpc().genericRanges0),
                 (std::array<uint32_t, 4>{0x00040069, 0x001C02E1, 0x001C0301, 0x00FCE301}));
     }},
    {"AllTrackingRecordsFullEntryGoesOn", WithTable(kFourBlocksFull),
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       HobListUnchanged(r);
       EXPECT_EQ(hw::RawValues(r.host.Board().Lpc().genericRanges0),
                 (std::array<uint32_t, 4>{0x00FCE301, 0, 0, 0}));
       EXPECT_EQ(Ports(r, 0x6E, 0x6F).size(), 15u);
     }},
    {"AllGenericSlotsFullBoardWindowNotExamined",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       EXPECT_TRUE(MemWrites(r).empty()) << "a generic range was written";
       ScriptRan(r);
     }},
    {"VariablePpiAbsent", Plain, [](Outcome& r) { return Callback(r.host); }, EFI_NOT_FOUND,
     Written::NoAccess, [](const Outcome& r) { EXPECT_EQ(Calls(r, "GetVariable"), 0); }},
    {"SetupMissing", Variables(-1, 0x17E8), CallbackWithPpi, EFI_SUCCESS, Written::NoAccess,
     NoBoardControllerAccess},
    {"SetupShort", Variables(0xCFE, 0x17E8), CallbackWithPpi, EFI_SUCCESS, Written::NoAccess,
     NoBoardControllerAccess},
    {"SetupTooLarge", Variables(0xD54, 0x17E8), CallbackWithPpi, EFI_SUCCESS, Written::NoAccess,
     NoBoardControllerAccess},
    {"PchSetupMissing", Variables(0xD53, -1), CallbackWithPpi, EFI_NOT_FOUND, Written::AsChecked,
     BlocksButNotE34A},
    {"PchSetupShort", Variables(0xD53, 6), CallbackWithPpi, EFI_SUCCESS, Written::AsChecked,
     BlocksButNotE34A},
    {"PchSetupTooLarge", Variables(0xD53, 0x17E9), CallbackWithPpi, EFI_BUFFER_TOO_SMALL,
     Written::AsChecked, BlocksButNotE34A},

    // Wrong reads the campaign met: each write follows from the value read,
    // as the decode and configuration rules build it.
    {"MchbarReadZeroMirrorsAtItsOffsets", MchbarReads(sim::FaultKind::Zero),
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       EXPECT_TRUE(Wrote(MemWrites(r), kMirrorSlot0)) << "slot 0's mirror not at 0 + 0x7A30";
       EXPECT_EQ(r.host.BoundPassed(), "");
     }},
    {"MchbarReadAllOnesMirrorStoreSplit", MchbarReads(sim::FaultKind::AllOnes),
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       // 0xFFFFFFFE + 0x7A30 wraps to 0x7A2E: a 4-byte store no device takes as one.
       EXPECT_TRUE(Wrote(MemWrites(r), kMirrorSlot0 - 2));
       EXPECT_NE(r.host.BoundPassed().find(sim::kSplitAccessWords), std::string::npos)
           << r.host.BoundPassed();
     }},
    {"SecondBusReadAllOnesCopiesGoToBusFF", SecondBusReadAllOnes,
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       EXPECT_TRUE(Wrote(MemWrites(r), 0xCFFF8084)) << "slot 0 not copied to bus 0xFF";
       EXPECT_FALSE(Wrote(MemWrites(r), 0xC80F8084)) << "copied to the real second bridge";
     }},
    {"DecodeRangesReadFlippedOnceWrittenBack",
     [](sim::Scenario& s) {
       PlantAtFirst(
           s, [](const TraceEntry& e) { return AtAddress(e, kDecodeRanges); },
           sim::FaultKind::BitFlip);
     },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       const auto& board = r.host.Board();
       EXPECT_EQ(board.Lpc().ioDecodeRanges.Raw(), board.Config().ioDecodeRanges ^ 1);
       EXPECT_TRUE(Wrote(MemWrites(r), board.MchbarBase() + kRangesMirror));
     }},

    // Tracked requests.
    {"TrackedLengthZero", Plain,
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x2E0, 0), 0xFF); },
     EFI_INVALID_PARAMETER, Written::NoAccess, NoHobLookup},
    {"TrackedTypeWithTarget", Plain,
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x2E0, 8), 0x1FF); },
     EFI_INVALID_PARAMETER, Written::NoAccess, NoHobLookup},
    {"TrackedFixedDecodePort", Plain,
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x4E, 2), 0xFF); },
     EFI_INVALID_PARAMETER, Written::NoAccess, NoHobLookup},
    {"TrackedPastLastPort", Plain,
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0xFFF0, 0x20), 0xFF); },
     EFI_INVALID_PARAMETER, Written::NoAccess, NoHobLookup},
    {"TrackedCreateHobFails", [](sim::Scenario& s) { Plain(s), s.pei.createHobFails = true; },
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x68, 8), 0xFF); },
     EFI_UNSUPPORTED, Written::NoAccess, HobListUnchanged},
    {"TrackedAllFourRecordsFull", WithTable(kFourBlocksFull),
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x68, 8), 0xFF); },
     EFI_OUT_OF_RESOURCES, Written::NoAccess, HobListUnchanged},
    {"TrackedSecondPieceFindsNoRecord", WithTable(kThreeBlocksFull),
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x2F0, 0x20), 0xFF); },
     EFI_OUT_OF_RESOURCES, Written::NoAccess, HobListUnchanged},
    {"TrackedRangeRefusedStillRecorded", Plain,
     [](Outcome&) -> uint64_t { return RequestTrackedIoRange(TrackedRequest(0x2E1, 4), 0xFF); },
     EFI_SUCCESS, Written::Nothing,
     [](const Outcome&) {
       const RANGE_TABLE want = {{{0, 0x2E1, 0x2E4, 0x200, 0x2FF, 4, 1, 0}}};
       const uint8_t* hob = static_cast<const uint8_t*>(FindFirstGuidHob(&kRangeTrackingHobGuid));
       ASSERT_NE(hob, nullptr);
       EXPECT_EQ(std::memcmp(hob + 0x18, &want, sizeof want), 0);
     }},

    // Generic ranges.
    {"GenericLengthZero", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericTargetAbove3", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0x0410); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"GenericTargetDisabled", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x62, 0x0104); }, EFI_UNSUPPORTED,
     Written::TargetTestOnly},
    {"GenericSizeNotPowerOfTwo", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRange(0, 0x300, 12); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericBaseUnaligned", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRange(0, 0x302, 16); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericSizeAbove256", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRange(0, 0x300, 512); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericLowRangeNotLegal", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRange(0, 0x60, 4); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericReadTargetAbove3", Plain,
     [](Outcome&) -> uint64_t { return SetGenericIoRange(4, 0x300, 16); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericReadNoEntries", Plain,
     [](Outcome&) -> uint64_t { return ReadGenericIoRanges(0, nullptr); }, EFI_INVALID_PARAMETER,
     Written::NoAccess},
    {"GenericAlreadyOpen",
     [](sim::Scenario& s) {
       Plain(s), s.board.genericRanges0 = {0x003C02E1, 0, 0, 0};
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0x0010); }, EFI_SUCCESS,
     Written::Nothing},
    {"GenericClaimedByRangeInside",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, true, false, false};
       s.board.genericRangesTarget = {0, 0x00000305, 0, 0};  // 0x304..0x307 on target 1
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0x0010); }, EFI_UNSUPPORTED,
     Written::Nothing},
    {"GenericClaimedByRangeTouching",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, false, true, false};
       s.board.genericRangesTarget = {0, 0, 0x000C0301, 0};  // 0x300..0x30F on target 2
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x310, 0x0010); }, EFI_UNSUPPORTED,
     Written::Nothing},
    {"GenericAllTarget0SlotsFull",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0xE300, 0x0100); },
     EFI_OUT_OF_RESOURCES, Written::Nothing},
    {"GenericTargetSlotFull",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, false, false, true};
       s.board.genericRangesTarget = {0, 0, 0, 0x000C1001};
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x2000, 0x0310); },
     EFI_OUT_OF_RESOURCES, Written::Nothing},
    {"GenericMirrorOtherSlotOfTarget1", Plain,
     [](Outcome&) -> uint64_t { return WriteGenericIoRangeMirror(1, 0x300, 16, 1); },
     EFI_UNSUPPORTED, Written::NoAccess},

    // Fixed decodes.
    {"DecodeDeviceTypeUnknown", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x3F8, 0, 0x09); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeFloppyAddressUnknown", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x3F8, 0, 0x01); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeParallelAddressUnknown", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x3F8, 0, 0x07); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeSerialParamAbove1", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x238, 2, 0x06); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeSerialAddressUnknown", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x240, 0, 0x06); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeGamePortAddressUnknown", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x210, 0, 0x08); }, EFI_UNSUPPORTED,
     Written::NoAccess},
    {"DecodeOtherPortZero", Plain, [](Outcome&) -> uint64_t { return SetIoDecode(0, 0x10, 0xFF); },
     EFI_UNSUPPORTED, Written::NoAccess},
    {"DecodeTargetAbove3ChangesNothing",
     [](sim::Scenario& s) { Plain(s), s.board.ioDecodeRanges = 0x1000; },
     [](Outcome&) -> uint64_t { return SetIoDecode(0x3F0, 0, 0x401); }, EFI_UNSUPPORTED,
     Written::TargetTestOnly},
    {"DecodeTargetDisabledChangesNothing", Plain,
     [](Outcome&) -> uint64_t { return SetIoDecode(0x278, 0, 0x107); }, EFI_UNSUPPORTED,
     Written::TargetTestOnly},
    {"DecodeGenericFailureReported",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome&) -> uint64_t { return SetIoDecode(0x400, 0x10, 0xFF); }, EFI_OUT_OF_RESOURCES,
     Written::Nothing},
    {"DecodeGenericZeroLengthOnTarget1",
     [](sim::Scenario& s) {
       Plain(s), s.board.espiTargetEnabled = {true, true, false, false};
     },
     [](Outcome&) -> uint64_t { return SetIoDecode(0x300, 0, 0x1FF); }, EFI_INVALID_PARAMETER,
     Written::Nothing,
     [](const Outcome& r) {
       for (const TraceEntry& e : r.Trace()) {
         EXPECT_FALSE(e.address >= kLpc + 0x84 && e.address <= kLpc + 0x93)
             << "generic range read: " << sim::FormatEntry(e);
       }
     }},

    // Sideband access and messages.
    {"P2sbBasesNull", Plain, [](Outcome&) -> uint64_t { return InitP2sbBases(nullptr); },
     EFI_INVALID_PARAMETER, Written::NoAccess},
    {"AccessMethodUnknown", Plain,
     [](Outcome&) -> uint64_t {
       MessageObject o;
       o.access.AccessMethod = 2;
       return o.access.Write32(&o.access, 0xC210, 0x1234);
     },
     kOnes32, Written::NoAccess},
    {"SbiOpcodeUnknown", Plain, [](Outcome& r) { return Sbi(r, 2); }, EFI_INVALID_PARAMETER,
     Written::NoAccess, ResponseAndDataUntouched},
    {"SbiP2sbAbsent", [](sim::Scenario& s) { Plain(s), s.board.p2sb.present = false; },
     [](Outcome& r) { return Sbi(r, 6); }, EFI_DEVICE_ERROR, Written::Nothing,
     ResponseAndDataUntouched},
    {"P2sbAbsentThroughAccessObject",
     [](sim::Scenario& s) { Plain(s), s.board.p2sb.present = false; },
     [](Outcome&) -> uint64_t {
       MessageObject o;
       return o.access.Write32(&o.access, 0xC210, 0x1234);
     },
     kOnes32, Written::Nothing},
    {"SbiBusyStuckBeforeStart",
     [](sim::Scenario& s) { Plain(s), s.board.p2sb.stuck = sim::P2sbStuck::BeforeStart; },
     [](Outcome& r) { return Sbi(r, 7); }, EFI_TIMEOUT, Written::Nothing, ResponseAndDataUntouched,
     true},
    {"SbiBusyStuckAfterStart",
     [](sim::Scenario& s) { Plain(s), s.board.p2sb.stuck = sim::P2sbStuck::AfterStart; },
     [](Outcome& r) { return Sbi(r, 6); }, EFI_TIMEOUT, Written::AsChecked, MessageSent(4), true},
    {"SbiResponse1", [](sim::Scenario& s) { Plain(s), s.board.p2sb.response = 1; },
     [](Outcome& r) { return Sbi(r, 6); }, EFI_DEVICE_ERROR, Written::AsChecked, MessageSent(1)},
    {"SbiResponse2", [](sim::Scenario& s) { Plain(s), s.board.p2sb.response = 2; },
     [](Outcome& r) { return Sbi(r, 6); }, EFI_NO_RESPONSE, Written::AsChecked, MessageSent(2)},
    {"SbiResponse3", [](sim::Scenario& s) { Plain(s), s.board.p2sb.response = 3; },
     [](Outcome& r) { return Sbi(r, 6); }, EFI_DEVICE_ERROR, Written::AsChecked, MessageSent(3)},
    {"NoResponseThroughAccessObject", [](sim::Scenario& s) { Plain(s), s.board.p2sb.response = 2; },
     [](Outcome&) -> uint64_t {
       MessageObject o;
       return o.access.Read32(&o.access, 0xC210);
     },
     kOnes32, Written::AsChecked, MessageRegistersWritten},

    // HOB access.
    {"CreateHobFailsNoGuidHob", [](sim::Scenario& s) { Plain(s), s.pei.createHobFails = true; },
     [](Outcome&) -> uint64_t { return CreateGuidHob(&kRangeTrackingHobGuid) != nullptr; }, kNull,
     Written::NoAccess, HobListUnchanged},
    {"NoGuidHobOfThatName",
     [](sim::Scenario& s) {
       Plain(s);
       s.pei.initialHobs.push_back({0x0004, sim::kSetupVariableGuid, std::vector<uint8_t>(8)});
     },
     [](Outcome&) -> uint64_t { return FindFirstGuidHob(&kRangeTrackingHobGuid) != nullptr; },
     kNull, Written::NoAccess},
    {"GetHobListFails",
     [](sim::Scenario& s) {
       WithTable(kFourBlocksFull)(s);
       s.pei.getHobListFails = true;
     },
     [](Outcome&) -> uint64_t { return FindFirstGuidHob(&kRangeTrackingHobGuid) != nullptr; },
     kNull, Written::NoAccess},
};

// Rows are reported by name.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class FaultCatalogue : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultCatalogue, ResultAndWhatIsWritten) {
  const FaultRow& row = GetParam();
#ifdef FAULTS_SANITIZED
  if (row.slow) GTEST_SKIP() << "bounded wait of 0x0FFFFFFF reads: plain host build only";
#endif
  sim::Scenario scenario;
  row.arrange(scenario);
  HostPei host(scenario);
  host.Board().AccessTrace().Clear();
  Outcome run{host, 0, kUntouchedData, kUntouchedResponse, {}};
  run.hobListBefore = HobList(host);
  run.result = row.act(run);
  EXPECT_EQ(run.result, row.result)
      << std::hex << "result 0x" << run.result << ", want 0x" << row.result;

  const auto& trace = run.Trace();
  switch (row.written) {
    case Written::NoAccess:
      EXPECT_TRUE(trace.empty()) << host.Board().AccessTrace().Dump();
      break;
    case Written::Nothing:
      EXPECT_TRUE(host.Board().AccessTrace().Writes().empty()) << host.Board().AccessTrace().Dump();
      break;
    case Written::TargetTestOnly:
      for (const TraceEntry& e : trace) {
        EXPECT_TRUE(e.op == sim::Op::Read &&
                    (e.region == sim::Region::Sideband || e.address == kHostKind))
            << sim::FormatEntry(e);
      }
      break;
    case Written::AsChecked:
      break;
  }
  if (row.check) row.check(run);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultCatalogue, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
