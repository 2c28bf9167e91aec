// Tracked generic range requests: the merge into the tracking HOB's table and
// the programming of the spans that changed, against the board and PEI core.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DecodeFixture.h"
#include "decode/RangeTracking.h"
#include "decode/internal/RangeTracking.h"

namespace {

using namespace decodetest;

// The one type value the tests below see accepted; 0xFE and 0x1FF are turned down before the HOB
// list is read.
constexpr uint32_t kOther = 0xFF;

// Packs the base into bits 0 to 15 and the length into bits 16 to 23: Request(0x2E0, 0x20) is
// 0x002002E0. One request can't ask for more than 0xFF ports, so a span of 0x100 takes two.
constexpr uint32_t Request(uint16_t base, uint8_t length) {
  return base | (uint32_t{length} << 16);
}

// A record at rest: in use, with Changed back at 0, as RequestTrackedIoRange leaves it after
// programming. The block is the 256 ports around start, so 0x2E0 gives 0x200 to 0x2FF. previous is
// 0 for a span never widened, otherwise its start before the latest widening.
constexpr RANGE_RECORD Rec(uint16_t previous, uint16_t start, uint16_t end, uint16_t length) {
  return {previous,
          start,
          end,
          static_cast<uint16_t>(start & 0xFF00),
          static_cast<uint16_t>(start | 0xFF),
          length,
          1,
          0};
}
constexpr RANGE_RECORD kFree = {};

// Tables are compared through this text, so a failed check prints whole records in hex instead of
// raw bytes.
std::string Show(const RANGE_RECORD& r) {
  // Six values of up to 4 hex digits, two of up to 3 decimal digits, the spaces, braces and
  // terminator need 40 bytes at most.
  char text[96];
  std::snprintf(text, sizeof text, "{%x %x %x %x %x %x %u %u}", r.PreviousStart, r.Start, r.End,
                r.BlockStart, r.BlockEnd, r.Length, r.InUse, r.Changed);
  return text;
}

class RangeTracking : public DecodeTest {
 protected:
  EFI_HOB_GUID_TYPE* TrackingHob() {
    return static_cast<EFI_HOB_GUID_TYPE*>(FindFirstGuidHob(&kRangeTrackingHobGuid));
  }
  const RANGE_TABLE* Table() {
    EFI_HOB_GUID_TYPE* hob = TrackingHob();
    // The table starts 0x18 bytes into the HOB, after the 8-byte generic header and the 16-byte
    // GUID.
    return hob == nullptr
               ? nullptr
               : reinterpret_cast<const RANGE_TABLE*>(reinterpret_cast<uint8_t*>(hob) + 0x18);
  }
  // Returns void because ASSERT_NE needs it; a missing table ends this helper only, and the
  // calling test goes on.
  void ExpectTable(const std::array<RANGE_RECORD, 4>& expected) {
    const RANGE_TABLE* table = Table();
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Show(table->Records[i]), Show(expected[i])) << "record " << i;
    }
  }
  int CountService(const char* name) {
    int n = 0;
    for (const sim::ServiceCall& call : pei_->Core().Calls()) n += call.service == name;
    return n;
  }
};

// Each case runs its requests in order on an empty board and table.
TEST_F(RangeTracking, MergesAndProgramsOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::vector<uint32_t> requests;
    std::array<RANGE_RECORD, 4> table;
    std::array<uint32_t, 4> ranges;  // target 0's generic range registers
  };
  // A widened span is requested at its old start and at its new one, both with the new length. In
  // "widened twice" the last step asks for 0x2D0 and 0x2C0 with 0x40 ports; 0x2D0 already stands
  // as 0x003C02D1, so only 0x2C0 takes another register. In "raised to 4 and split", 0x3FF to
  // 0x402 is cut at 0x400; the piece at 0x3FF is off the 4-port grid and gets no register, yet the
  // request succeeds.
  const Case cases[] = {
      {"one request", {Request(0x68, 8)}, {Rec(0, 0x68, 0x6F, 8)}, {0x00040069}},
      {"widened downwards",
       {Request(0x2E0, 0x20), Request(0x2D0, 0x10)},
       {Rec(0x2E0, 0x2D0, 0x2FF, 0x30)},
       {0x001C02E1, 0x003C02E1, 0x003C02D1}},
      {"widened upwards, old start requested with the new length",
       {Request(0x468, 8), Request(0x470, 4)},
       {Rec(0x468, 0x468, 0x473, 0x0C)},
       {0x00040469, 0x000C0469}},
      {"only the first touching record widens",
       {Request(0x310, 0x10), Request(0x330, 0x10), Request(0x320, 0x10)},
       {Rec(0x310, 0x310, 0x32F, 0x20), Rec(0, 0x330, 0x33F, 0x10)},
       {0x000C0311, 0x000C0331, 0x001C0311}},
      {"a whole block is 256 ports on target 0",
       {Request(0x400, 0x80), Request(0x480, 0x80)},
       {Rec(0x400, 0x400, 0x4FF, 0x100)},
       {0x007C0401, 0x00FC0401}},
      {"raised to 4 and split",
       {Request(0x3FF, 1)},
       {Rec(0, 0x3FF, 0x3FF, 1), Rec(0, 0x400, 0x402, 3)},
       {0x00000401}},
      {"unaligned base: recorded, the range refused",
       {Request(0x2E1, 4)},
       {Rec(0, 0x2E1, 0x2E4, 4)},
       {}},
      {"inside an earlier span",
       {Request(0x2E0, 0x20), Request(0x2F0, 0x08)},
       {Rec(0, 0x2E0, 0x2FF, 0x20)},
       {0x001C02E1}},
      {"last ports of the space", {Request(0xFFFC, 1)}, {Rec(0, 0xFFFC, 0xFFFF, 4)}, {0x0000FFFD}},
      {"widened twice: the start before the latest widening",
       {Request(0x2E0, 0x20), Request(0x2D0, 0x10), Request(0x2C0, 0x10)},
       {Rec(0x2D0, 0x2C0, 0x2FF, 0x40)},
       {0x001C02E1, 0x003C02E1, 0x003C02D1, 0x003C02C1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    for (uint32_t request : c.requests)
      EXPECT_EQ(RequestTrackedIoRange(request, kOther), EFI_SUCCESS);
    ExpectTable(c.table);
    // Ranges left out of a case are 0, so this also checks that the remaining registers stay
    // unused.
    EXPECT_EQ(hw::RawValues(Board().Lpc().genericRanges0), c.ranges);
    // One HOB for the whole case: later requests must find the table the first one created.
    EXPECT_EQ(CountService("CreateHob"), 1);
  }
}

// The 0x32 ports from 0x2E0 end at 0x311 and cross 0x300, so the repeat has to find both pieces,
// 0x2E0 to 0x2FF and 0x300 to 0x311, already covered.
TEST_F(RangeTracking, TheSameRequestAgainChangesNothing) {
  Boot();
  ASSERT_EQ(RequestTrackedIoRange(Request(0x2E0, 0x32), kOther), EFI_SUCCESS);
  std::array<uint8_t, 56> before;
  std::memcpy(before.data(), Table(), 56);
  // Drops the first request's accesses, so the checks below see the second request alone.
  ClearTrace();
  EXPECT_EQ(RequestTrackedIoRange(Request(0x2E0, 0x32), kOther), EFI_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(BridgeDecodeAccesses().empty());  // no range was even requested
  EXPECT_EQ(std::memcmp(before.data(), Table(), 56), 0);
}

TEST_F(RangeTracking, AFullTableRefusesAndKeepsTheHob) {
  struct Case {
    const char* name;
    uint32_t request;
  };
  // In the second case the piece 0x4F8 to 0x4FF could widen the record ending at 0x4F7, but 0x500
  // to 0x507 needs a fifth record. The whole request must then fail without keeping the first
  // piece's widening.
  const Case cases[] = {{"a fifth block", Request(0x800, 8)},
                        {"second piece finds no room", Request(0x4F8, 0x10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    // Four different 256-port blocks, one record each, fill the table.
    for (uint16_t base : {0x4F0, 0x600, 0x700, 0xA00}) {
      ASSERT_EQ(RequestTrackedIoRange(Request(base, 8), kOther), EFI_SUCCESS);
    }
    std::array<uint8_t, 56> before;
    std::memcpy(before.data(), Table(), 56);
    ClearTrace();
    EXPECT_EQ(RequestTrackedIoRange(c.request, kOther), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(BridgeDecodeAccesses().empty());
    EXPECT_TRUE(Writes().empty());
    // The stored table must match byte for byte, so a merge that fails halfway may not show in the
    // HOB.
    EXPECT_EQ(std::memcmp(before.data(), Table(), 56), 0);
  }
}

TEST_F(RangeTracking, ParameterErrorsLeaveTheHobListAlone) {
  struct Case {
    const char* name;
    uint32_t request;
    uint32_t type;
  };
  const Case cases[] = {
      {"length 0", Request(0x300, 0), kOther}, {"type with a target", Request(0x300, 8), 0x1FF},
      {"type FE", Request(0x300, 8), 0xFE},    {"port 2E", Request(0x2E, 2), kOther},
      {"port 4E", Request(0x4E, 2), kOther},   {"port 62", Request(0x62, 1), kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    EXPECT_EQ(RequestTrackedIoRange(c.request, c.type), EFI_INVALID_PARAMETER);
    // The parameters are checked before the first PEI service call, so a bad request can't create
    // an empty tracking HOB.
    EXPECT_EQ(CountService("GetHobList"), 0);
    EXPECT_EQ(CountService("CreateHob"), 0);
    EXPECT_TRUE(Trace().empty());
  }
}

// A span past port 0xFFFF would wrap to port 0 and open the DMA controller's
// ports on target 0.
TEST_F(RangeTracking, ASpanPastTheLastPortIsRefused) {
  struct Case {
    const char* name;
    uint32_t request;
  };
  // The last ports would be 0xFFF0 + 0x20 - 1 = 0x1000F, 0xFF02 + 0xFF - 1 = 0x10000 and, with the
  // length raised from 1 to 4, 0xFFFE + 4 - 1 = 0x10001. The range check therefore has to use the
  // raised length and more than 16 bits.
  const Case cases[] = {{"wraps to 0x000F", Request(0xFFF0, 0x20)},
                        {"one port past", Request(0xFF02, 0xFF)},
                        {"past only after the raise to 4", Request(0xFFFE, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    EXPECT_EQ(RequestTrackedIoRange(c.request, kOther), EFI_INVALID_PARAMETER);
    EXPECT_EQ(CountService("GetHobList"), 0);
    EXPECT_EQ(TrackingHob(), nullptr);
    EXPECT_TRUE(Trace().empty());
    EXPECT_FALSE(Probe().DecodesOnTarget0(0x0000));
  }
  // Ending exactly at 0xFFFF is fine.
  Boot();
  EXPECT_EQ(RequestTrackedIoRange(Request(0xFF00, 0xFF), kOther), EFI_SUCCESS);
  ExpectTable({Rec(0, 0xFF00, 0xFFFE, 0xFF)});
}

// A HOB of the tracking GUID too short for the table (another module's, 0x20
// bytes) is stepped over and stays as it is; the first one long enough holds
// the table, or one is created. Were the short one used, the table's write
// would run over the HOBs after it, and the list would lose its end.
TEST_F(RangeTracking, AShortHobOfTheTrackingGuidIsSteppedOver) {
  struct Hob {
    uint16_t type;
    uint16_t length;
    bool tracking;
  };
  struct Case {
    const char* name;
    bool withTable;  // a 0x50-byte tracking HOB with record 0 follows the short one
    std::array<RANGE_RECORD, 4> table;
    std::vector<Hob> list;  // after the handoff HOB
  };
  // Both lists end up alike: 0x18 + 8 = 0x20 bytes for the short HOB and 0x18 + 56 = 0x50 for the
  // one with the table. 0x2E0 to 0x2FF and 0x300 to 0x311 are adjacent but stay two records,
  // because they lie in different 256-port blocks.
  const Case cases[] = {
      {"none long enough: one is created",
       false,
       {Rec(0, 0x300, 0x311, 0x12)},
       {{0x0004, 0x20, true}, {0x0004, 0x50, true}, {0xFFFF, 0x08, false}}},
      {"a long one after it holds the table",
       true,
       {Rec(0, 0x2E0, 0x2FF, 0x20), Rec(0, 0x300, 0x311, 0x12)},
       {{0x0004, 0x20, true}, {0x0004, 0x50, true}, {0xFFFF, 0x08, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PeiConfig pei = sim::DefaultPeiConfig();
    pei.initialHobs.push_back({0x0004, kRangeTrackingHobGuid, std::vector<uint8_t>(8, 0xA5)});
    if (c.withTable) {
      RANGE_TABLE table = {};
      table.Records[0] = Rec(0, 0x2E0, 0x2FF, 0x20);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&table);
      pei.initialHobs.push_back(
          {0x0004, kRangeTrackingHobGuid, std::vector<uint8_t>(bytes, bytes + sizeof table)});
    }
    Boot(EmptyBoard(), pei);
    // The first match is the short HOB in both cases, so the fixture's Table() would point into
    // the wrong one here.
    const uint8_t* shortHob = static_cast<const uint8_t*>(FindFirstGuidHob(&kRangeTrackingHobGuid));
    ASSERT_NE(shortHob, nullptr);
    std::vector<uint8_t> before(shortHob, shortHob + 0x20);

    EXPECT_EQ(RequestTrackedIoRange(Request(0x300, 0x12), kOther), EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(shortHob, shortHob + 0x20), before);
    EXPECT_EQ(CountService("CreateHob"), c.withTable ? 0 : 1);

    // The list, walked with a bound: it still ends, with the HOBs expected.
    std::vector<Hob> seen;
    const uint8_t* at =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pei_->Core().HobListAddress()));
    // A damaged list might have no end marker; the bound of 16 keeps the walk finite.
    for (int i = 0; i < 16; ++i) {
      const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
      const auto* guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(at);
      // Entry 0 is the handoff HOB, which the expected lists leave out.
      if (i > 0) {
        // The GUID is read only for type 0x0004, since other HOBs, such as the 8-byte end marker,
        // may be too short to hold one.
        seen.push_back({header->HobType, header->HobLength,
                        header->HobType == 0x0004 &&
                            std::memcmp(&guidHob->Name, &kRangeTrackingHobGuid, 16) == 0});
      }
      // A zero length would keep the walk on the same HOB, so it stops there too.
      if (header->HobType == 0xFFFF || header->HobLength == 0) break;
      at += header->HobLength;
    }
    // Stops the test on a size mismatch, before the loop indexes both lists together.
    ASSERT_EQ(seen.size(), c.list.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].type, c.list[i].type) << "HOB " << i;
      EXPECT_EQ(seen[i].length, c.list[i].length) << "HOB " << i;
      EXPECT_EQ(seen[i].tracking, c.list[i].tracking) << "HOB " << i;
    }
    // The table's HOB directly follows the 0x20-byte short one, whether it was there at boot or
    // has just been created.
    const RANGE_TABLE* table = reinterpret_cast<const RANGE_TABLE*>(shortHob + 0x20 + 0x18);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Show(table->Records[i]), Show(c.table[i])) << "record " << i;
    }
    // Register 0 holds the new span even when record 0 was already in the table: that record isn't
    // marked changed, so it isn't programmed again.
    EXPECT_EQ(Board().Lpc().genericRanges0[0].Raw(), 0x001C0301u);  // 0x300, 32 ports
  }
}

// When no tracking HOB exists and creating one fails, the request must end before it touches the
// hardware.
TEST_F(RangeTracking, NoHobAndNoRoomForOneIsUnsupported) {
  sim::PeiConfig pei = sim::DefaultPeiConfig();
  pei.createHobFails = true;
  Boot(EmptyBoard(), pei);
  EXPECT_EQ(RequestTrackedIoRange(Request(0x68, 8), kOther), EFI_UNSUPPORTED);
  EXPECT_TRUE(Trace().empty());
}

TEST(NeedsTrackedRange, OnlyTypeFFOutsideTheFixedPorts) {
  struct Case {
    uint32_t request;
    uint32_t type;
    BOOLEAN expected;
  };
  // The request's top byte is ignored: 0xFF08002E is still port 0x2E and 0xFF080068 still port
  // 0x68. The type's upper bits do count, so 0x1FF and 0xF00000FF are not 0xFF.
  const Case cases[] = {
      {Request(0x68, 8), 0xFF, TRUE},
      {Request(0x2E, 2), 0xFF, FALSE},
      {Request(0x4E, 2), 0xFF, FALSE},
      {Request(0x62, 1), 0xFF, FALSE},
      {Request(0x63, 1), 0xFF, TRUE},
      {Request(0x66, 1), 0xFF, TRUE},
      {Request(0x68, 8), 0x1FF, FALSE},
      {Request(0x68, 8), 0xFE, FALSE},
      {0xFF08002E, 0xFF, FALSE},
      {0xFF080068, 0xFF, TRUE},
      {Request(0x68, 8), 0xF00000FF, FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsTrackedRange(c.request, c.type), c.expected)
        << std::hex << c.request << " " << c.type;
  }
}

TEST(CopyRangeTable, CopiesAllFiftySixBytesUnlessTheSame) {
  RANGE_TABLE source, destination;
  // Bytes 1 to 56 are all nonzero, so any byte left uncopied would differ from the zeroed
  // destination.
  for (size_t i = 0; i < 56; ++i)
    reinterpret_cast<uint8_t*>(&source)[i] = static_cast<uint8_t>(i + 1);
  std::memset(&destination, 0, sizeof destination);
  EXPECT_EQ(CopyRangeTable(&destination, &source), &destination);
  EXPECT_EQ(std::memcmp(&destination, &source, 56), 0);
  EXPECT_EQ(CopyRangeTable(&source, &source), &source);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&source)[55], 56);
}

// Called directly, the merge leaves Changed at 1 on a record it adds or widens; the "inside" case
// alters nothing and keeps it at 0. Touching means no port in between: 0x300 with 0x10 ports ends
// at 0x30F and joins 0x310, while 0x0F ports end at 0x30E and take a record of their own.
TEST(MergeIntoRangeTable, PiecesTouchingAtEitherEndMerge) {
  struct Case {
    const char* name;
    uint16_t base, length;
    RANGE_RECORD record0;
    RANGE_RECORD record1;
  };
  // Record 0 holds 0x310..0x31F before each case.
  const Case cases[] = {
      {"touching below", 0x300, 0x10, {0x310, 0x300, 0x31F, 0x300, 0x3FF, 0x20, 1, 1}, kFree},
      {"touching above", 0x320, 0x04, {0x310, 0x310, 0x323, 0x300, 0x3FF, 0x14, 1, 1}, kFree},
      {"a gap below",
       0x300,
       0x0F,
       Rec(0, 0x310, 0x31F, 0x10),
       {0, 0x300, 0x30E, 0x300, 0x3FF, 0x0F, 1, 1}},
      {"a gap above",
       0x321,
       0x04,
       Rec(0, 0x310, 0x31F, 0x10),
       {0, 0x321, 0x324, 0x300, 0x3FF, 0x04, 1, 1}},
      {"inside", 0x314, 0x04, Rec(0, 0x310, 0x31F, 0x10), kFree},
      {"over both ends", 0x308, 0x20, {0x310, 0x308, 0x327, 0x300, 0x3FF, 0x20, 1, 1}, kFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RANGE_TABLE table = {};
    table.Records[0] = Rec(0, 0x310, 0x31F, 0x10);
    EXPECT_EQ(MergeIntoRangeTable(c.base, c.length, &table), EFI_SUCCESS);
    EXPECT_EQ(Show(table.Records[0]), Show(c.record0));
    EXPECT_EQ(Show(table.Records[1]), Show(c.record1));
  }
}

// In the top block End + 1 is 0x10000: it does not wrap to 0.
TEST(MergeIntoRangeTable, TheTopBlockMergesLikeAnyOther) {
  struct Case {
    const char* name;
    RANGE_RECORD before;
    uint16_t base, length;
    RANGE_RECORD record0;
  };
  const Case cases[] = {
      {"touching a span that ends at the top port",
       Rec(0, 0xFFF0, 0xFFFF, 0x10),
       0xFFE0,
       0x10,
       {0xFFF0, 0xFFE0, 0xFFFF, 0xFF00, 0xFFFF, 0x20, 1, 1}},
      {"a piece that ends at the top port",
       Rec(0, 0xFFF8, 0xFFFB, 0x04),
       0xFFF0,
       0x10,
       {0xFFF8, 0xFFF0, 0xFFFF, 0xFF00, 0xFFFF, 0x10, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RANGE_TABLE table = {};
    table.Records[0] = c.before;
    EXPECT_EQ(MergeIntoRangeTable(c.base, c.length, &table), EFI_SUCCESS);
    EXPECT_EQ(Show(table.Records[0]), Show(c.record0));
    EXPECT_EQ(Show(table.Records[1]), Show(kFree));
  }
}

}  // namespace
