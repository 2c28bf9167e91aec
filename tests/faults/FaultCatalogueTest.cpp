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

#include "FaultCatalogue.h"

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
// The __has_feature call sits in a nested #if because a preprocessor without that macro could not
// parse it on the #elif line itself.
#define FAULTS_SANITIZED 1
#endif
#endif

namespace {

using namespace faultcat;

// Each span lies in a 256-port block of its own, and none of them is 0x0000..0x00FF, the block of
// a request at 0x68. Both tables must be defined ahead of kRows: objects in one file are
// initialized in order of definition, and WithTable copies the table while the row is being built.
const std::vector<uint8_t> kFourBlocksFull =
    RangeTable({{0x1000, 0x100F}, {0x2000, 0x200F}, {0x4000, 0x400F}, {0x5000, 0x500F}});
// Leaves exactly one record free. The request for 0x20 ports at 0x2F0 covers 0x2F0..0x30F and
// crosses the block boundary at 0x300, so it needs two records. The row expects the HOB list
// unchanged, meaning that the first piece must not be left behind when the second finds no room.
const std::vector<uint8_t> kThreeBlocksFull =
    RangeTable({{0x1000, 0x100F}, {0x2000, 0x200F}, {0x4000, 0x400F}});

// ---- the table ----

const FaultRow kRows[] = {
    // Entry, decode windows and callback.
    {"CreateHobFailsEntryStopsBeforeAnyRegister",
     [](sim::Scenario& s) { Plain(s), s.pei.createHobFails = true; },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_UNSUPPORTED, Written::NoAccess,
     [](const Outcome& r) {
       // The entry returns an error in this row, yet the notification must still have been
       // requested exactly once.
       EXPECT_EQ(Calls(r, "NotifyPpi"), 1) << "notification not registered";
     }},
    {"NotifyPpiFailsNotReported", [](sim::Scenario& s) { Plain(s), s.pei.notifyPpiFails = true; },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       ScriptRan(r);
       // The full set of windows after a boot from empty registers, in slot order. Bit 0 enables a
       // window and bits 18 to 23 give its size: 0x001C0301 has base 0x300 and size bits 0x1C,
       // which with the two lowest address bits make 0x1F, so it covers 0x300..0x31F. Likewise
       // 0x00FCE301 covers 0xE300..0xE3FF.
       EXPECT_EQ(hw::RawValues(r.host.Board().Lpc().genericRanges0),
                 (std::array<uint32_t, 4>{0x00040069, 0x001C02E1, 0x001C0301, 0x00FCE301}));
     }},
    {"AllTrackingRecordsFullEntryGoesOn", WithTable(kFourBlocksFull),
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       HobListUnchanged(r);
       // With no tracking record free, the three windows that fill slots 0 to 2 in the row above
       // are not opened. The board controller's window does not depend on a record and so lands in
       // slot 0.
       EXPECT_EQ(hw::RawValues(r.host.Board().Lpc().genericRanges0),
                 (std::array<uint32_t, 4>{0x00FCE301, 0, 0, 0}));
       EXPECT_EQ(Ports(r, 0x6E, 0x6F).size(), 15u);
     }},
    {"AllGenericSlotsFullBoardWindowNotExamined",
     [](sim::Scenario& s) {
       Plain(s);
       // Slot 3 holds 0x1000..0x100F, an unrelated window, so the board controller's window at
       // 0xE300 is neither open already nor able to find a free slot.
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       // Covers every memory write of the boot, the mirrors included, and not just the four slot
       // registers.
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
       // The 4-byte store at 0x7A2E covers 0x7A2E..0x7A31 and so crosses the boundary at 0x7A30.
       // The host must report that as a split access, while the boot itself still returns success.
       EXPECT_NE(r.host.BoundPassed().find(sim::kSplitAccessWords), std::string::npos)
           << r.host.BoundPassed();
     }},
    {"SecondBusReadAllOnesCopiesGoToBusFF", SecondBusReadAllOnes,
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       // A bus number is shifted left by 20 in a configuration address. Bus 0xFF adds 0x0FF00000
       // to kLpc + 0x84, which gives 0xCFFF8084. The bus byte really set on the board, 0x80, adds
       // 0x08000000 and gives 0xC80F8084.
       EXPECT_TRUE(Wrote(MemWrites(r), 0xCFFF8084)) << "slot 0 not copied to bus 0xFF";
       EXPECT_FALSE(Wrote(MemWrites(r), 0xC80F8084)) << "copied to the real second bridge";
     }},
    {"DecodeRangesReadFlippedOnceWrittenBack",
     [](sim::Scenario& s) {
       // Plain is not applied here, so the boot runs with the scenario's default registers. The
       // fault hits just the first read of the register; later reads return what it really holds.
       PlantAtFirst(
           s, [](const TraceEntry& e) { return AtAddress(e, kDecodeRanges); },
           sim::FaultKind::BitFlip);
     },
     [](Outcome& r) -> uint64_t { return Boot(r.host); }, EFI_SUCCESS, Written::AsChecked,
     [](const Outcome& r) {
       const auto& board = r.host.Board();
       // The flipped bit is bit 0. The boot builds its write from the value it read, so the wrong
       // bit ends up in the register for good, and the mirror must be written as well.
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
       // The record for 4 ports at 0x2E1: last port 0x2E1 + 4 - 1 = 0x2E4, block 0x200..0x2FF,
       // length 4, in use. The three records not listed are zero by aggregate initialization, so
       // the comparison also proves that nothing else was recorded. The request succeeds and keeps
       // its record even though no decode register is written.
       const RANGE_TABLE want = {{{0, 0x2E1, 0x2E4, 0x200, 0x2FF, 4, 1, 0}}};
       const uint8_t* hob = static_cast<const uint8_t*>(FindFirstGuidHob(&kRangeTrackingHobGuid));
       ASSERT_NE(hob, nullptr);
       // The table starts 0x18 bytes into the HOB, after the 8-byte generic header and the 16-byte
       // GUID.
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
       // Counted as 0x40 ports from 0x2E0, this window reaches 0x31F and already holds the
       // requested 0x300..0x30F. The request must succeed without using one of the free slots.
       Plain(s), s.board.genericRanges0 = {0x003C02E1, 0, 0, 0};
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0x0010); }, EFI_SUCCESS,
     Written::Nothing},
    {"GenericClaimedByRangeInside",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, true, false, false};
       // The index in this array is the target number. The other target's window lies wholly
       // inside the requested 0x300..0x30F, so a test of only the request's first and last port
       // would miss it.
       s.board.genericRangesTarget = {0, 0x00000305, 0, 0};  // 0x304..0x307 on target 1
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x300, 0x0010); }, EFI_UNSUPPORTED,
     Written::Nothing},
    {"GenericClaimedByRangeTouching",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, false, true, false};
       // The request starts at 0x310, directly after this window's last port. No port is shared,
       // yet the row expects a refusal, so a window that merely adjoins another target's counts as
       // claimed.
       s.board.genericRangesTarget = {0, 0, 0x000C0301, 0};  // 0x300..0x30F on target 2
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0x310, 0x0010); }, EFI_UNSUPPORTED,
     Written::Nothing},
    {"GenericAllTarget0SlotsFull",
     [](sim::Scenario& s) {
       Plain(s);
       // None of the four windows covers 0xE300, so the request needs a free slot and there is
       // none.
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome&) -> uint64_t { return SetGenericIoRangeFor(0xE300, 0x0100); },
     EFI_OUT_OF_RESOURCES, Written::Nothing},
    {"GenericTargetSlotFull",
     [](sim::Scenario& s) {
       Plain(s);
       s.board.espiTargetEnabled = {true, false, false, true};
       // Target 3 has a single range register, here taken by 0x1000..0x100F. The free target 0
       // slots must not be used in its place.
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
       // Port 0x400 lies in none of these windows, so the call needs a new generic range. The
       // error from that step has to come back from SetIoDecode unchanged.
       s.board.genericRanges0 = {0x00040069, 0x001C02E1, 0x001C0301, 0x000C1001};
     },
     [](Outcome&) -> uint64_t { return SetIoDecode(0x400, 0x10, 0xFF); }, EFI_OUT_OF_RESOURCES,
     Written::Nothing},
    {"DecodeGenericZeroLengthOnTarget1",
     [](sim::Scenario& s) {
       // Target 1 is enabled so that the call gets past the target test. A disabled target would
       // give EFI_UNSUPPORTED and hide the zero length that this row is about.
       Plain(s), s.board.espiTargetEnabled = {true, true, false, false};
     },
     [](Outcome&) -> uint64_t { return SetIoDecode(0x300, 0, 0x1FF); }, EFI_INVALID_PARAMETER,
     Written::Nothing,
     [](const Outcome& r) {
       // Offsets 0x84 to 0x93 are the four generic range registers of 4 bytes each. Reads made by
       // the target test are allowed, but the zero length must be refused before any slot is
       // looked at.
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
       // Replaces the message method that the constructor chose. The access functions have no
       // status to return, so the refusal shows up as all ones.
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
       // The same absent device gives EFI_DEVICE_ERROR when SbiExecute is called directly. Through
       // the access object the caller sees only 0xFFFFFFFF.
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
       // Response 2 gives EFI_NO_RESPONSE from SbiExecute, but here it becomes all ones. The
       // message has still gone out in full, which the row's check confirms.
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
       // The HOB has the same type as the tracking HOB but another GUID, so a lookup that compared
       // types alone would return it.
       s.pei.initialHobs.push_back({0x0004, sim::kSetupVariableGuid, std::vector<uint8_t>(8)});
     },
     [](Outcome&) -> uint64_t { return FindFirstGuidHob(&kRangeTrackingHobGuid) != nullptr; },
     kNull, Written::NoAccess},
    {"GetHobListFails",
     [](sim::Scenario& s) {
       // The tracking HOB is really in the list, so a null result can only come from the failing
       // service and not from an empty search.
       WithTable(kFourBlocksFull)(s);
       s.pei.getHobListFails = true;
     },
     [](Outcome&) -> uint64_t { return FindFirstGuidHob(&kRangeTrackingHobGuid) != nullptr; },
     kNull, Written::NoAccess},
};

// The fixture holds no state. Each row builds its own scenario and host, so rows can run alone or
// in any order.
class FaultCatalogue : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultCatalogue, ResultAndWhatIsWritten) {
  const FaultRow& row = GetParam();
#ifdef FAULTS_SANITIZED
  // GTEST_SKIP returns from the test body, so it has to come before the operation that would do
  // the polling.
  if (row.slow) GTEST_SKIP() << "bounded wait of 0x0FFFFFFF reads: plain host build only";
#endif
  sim::Scenario scenario;
  // The scenario must be complete before the host is built from it. For rows that use
  // PlantAtFirst, this step also includes a whole fault-free boot.
  row.arrange(scenario);
  HostPei host(scenario);
  // Drops whatever was traced while the host was set up, so that the limits below apply to the
  // row's operation alone.
  host.Board().AccessTrace().Clear();
  // The outcome refers to the host and does not own it, so the host must outlive it. Data and
  // response start with marker values, which lets a check tell an output left alone from one that
  // was written.
  Outcome run{host, 0, kUntouchedData, kUntouchedResponse, {}};
  // The copy has to be taken before the operation, as HobListUnchanged later compares the live
  // list against it.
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
      // Each entry must be a read, either in the sideband region or of the host kind register. An
      // empty trace passes too.
      for (const TraceEntry& e : trace) {
        EXPECT_TRUE(e.op == sim::Op::Read &&
                    (e.region == sim::Region::Sideband || e.address == kHostKind))
            << sim::FormatEntry(e);
      }
      break;
    // Nothing is tested here, so a row marked this way depends on its own check to pin down the
    // writes.
    case Written::AsChecked:
      break;
  }
  // Rows without a check hold an empty std::function, and calling that would throw. The limits
  // above use EXPECT, so a row's check still runs after one of them has failed.
  if (row.check) row.check(run);
}

// Row names become part of the test names, so they must be unique and consist of letters and
// digits. ValuesIn copies the rows, and kRows is already built by then because it is defined
// earlier in the same file.
INSTANTIATE_TEST_SUITE_P(Rows, FaultCatalogue, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
