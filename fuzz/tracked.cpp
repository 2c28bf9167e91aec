// Tracked generic range requests on arbitrary tracking tables (every record
// well formed) and arbitrary request sequences. After every request:
//   - each record in use has BlockStart <= Start <= End <= BlockEnd =
//     BlockStart + 0xFF, BlockStart = Start AND 0xFF00, Length = End - Start + 1,
//     InUse 1 and Changed 0; a free record is all zero;
//   - a record in use stays in use, and its span only ever grows;
//   - every recorded span lies inside the union of the initial spans and the
//     requests that succeeded; a successful request is covered by the table;
//   - a refused request (zero length, other type, untracked base, past 0xFFFF)
//     returns EFI_INVALID_PARAMETER without looking the HOB up or touching the
//     board; a failed request leaves the table as it was and programs nothing;
//   - nothing in the HOB list outside the table's 56 bytes changes, and the
//     only registers written are target 0's generic ranges and their mirrors.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bitset>

#include "FuzzSupport.h"
#include "decode/RangeTracking.h"
#include "sim/Registers.h"

namespace {

using fuzzcheck::Rd16;

constexpr EFI_GUID kTracking = sim::kRangeTrackingHobGuid;
constexpr EFI_GUID kOtherGuid = {
    0x6DB13816, 0x8905, 0x4917, {0xA3, 0xCE, 0xEB, 0xCE, 0xC2, 0x99, 0x5E, 0x54}};
constexpr size_t kTableBytes = sizeof(sim::RangeTrackingTable);
constexpr size_t kRecordBytes = sim::kRangeRecordBytes;

struct Span {
  bool inUse;
  uint16_t start, end;
};

std::array<Span, 4> Spans(const uint8_t* table) {
  std::array<Span, 4> out{};
  for (size_t r = 0; r < 4; ++r) {
    const uint8_t* rec = table + r * kRecordBytes;
    out[r] = {rec[12] != 0, Rd16(rec + 2), Rd16(rec + 4)};
  }
  return out;
}

void CheckTable(const uint8_t* table) {
  for (size_t r = 0; r < 4; ++r) {
    const uint8_t* rec = table + r * kRecordBytes;
    const uint16_t start = Rd16(rec + 2), end = Rd16(rec + 4), blockStart = Rd16(rec + 6),
                   blockEnd = Rd16(rec + 8), length = Rd16(rec + 10);
    const uint8_t inUse = rec[12], changed = rec[13];
    REQUIRE(changed == 0, "record %zu: Changed is %u between requests", r, changed);
    if (inUse == 0) {
      for (size_t i = 0; i < kRecordBytes; ++i)
        REQUIRE(rec[i] == 0, "free record %zu: byte %zu is 0x%02X", r, i, rec[i]);
      continue;
    }
    REQUIRE(inUse == 1, "record %zu: InUse is %u", r, inUse);
    REQUIRE(blockStart <= start && start <= end && end <= blockEnd,
            "record %zu: block %04X..%04X span %04X..%04X", r, blockStart, blockEnd, start, end);
    REQUIRE(blockEnd == blockStart + 0xFF && blockStart == (start & 0xFF00),
            "record %zu: block %04X..%04X for start %04X", r, blockStart, blockEnd, start);
    REQUIRE(length == end - start + 1, "record %zu: Length %04X for %04X..%04X", r, length, start,
            end);
  }
}

// Bytes of the HOB list after the handoff HOB, without the table's payload.
std::vector<uint8_t> OutsideTable(const uint8_t* list, const uint8_t* hob) {
  const uint8_t* first = list + Rd16(list + 2);
  const size_t bytes = fuzzcheck::ReferenceListBytes(first);
  std::vector<uint8_t> out(first, first + bytes);
  if (hob != nullptr) {
    const size_t at = static_cast<size_t>(hob - first) + fuzzcheck::kGuidHobHeader;
    std::fill(out.begin() + at, out.begin() + at + kTableBytes, 0);
  }
  return out;
}

bool IsTarget0RangeWrite(const sim::TraceEntry& e, uint32_t mchbar) {
  if (e.space != sim::Space::Mem || e.width != 4) return false;
  using Generic = hw::lpc::GenericRange;
  constexpr uint32_t kCfg = 0xC0000000;
  constexpr uint32_t kLpc = kCfg + hw::cfgwindow::Offset(0, hw::lpc::kDevice, hw::lpc::kFunction);
  constexpr uint32_t kLastSlot = hw::lpc::kTarget0Slots - 1;
  const bool bridge = e.address >= kLpc + Generic::SlotOffset(0, 0) &&
                      e.address <= kLpc + Generic::SlotOffset(0, kLastSlot);
  using Mirror = hw::mchbar::GenericMirror;
  const bool mirror = e.address >= mchbar + Mirror::Offset(Generic::Index(0, 0)) &&
                      e.address <= mchbar + Mirror::Offset(Generic::Index(0, kLastSlot));
  return (bridge || mirror) && (e.address & 3) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  sim::Scenario scenario;
  scenario.board.espiTargetEnabled = {true, false, false, false};
  if (in.ConsumeBool()) scenario.board.genericRanges0 = {0x00040069, 0, 0x001C0301, 0};

  // The initial table, every record well formed, and the ports it covers.
  std::bitset<0x10000> covered;
  const bool hasHob = in.ConsumeBool();
  std::vector<uint8_t> table(kTableBytes, 0);
  if (hasHob) {
    for (size_t r = 0; r < 4; ++r) {
      if (!in.ConsumeBool()) continue;
      uint8_t* rec = table.data() + r * kRecordBytes;
      const uint16_t start = in.ConsumeIntegral<uint16_t>();
      const uint16_t end = in.ConsumeIntegralInRange<uint16_t>(start, start | 0xFF);
      fuzzcheck::Wr16(rec + 0, in.ConsumeIntegral<uint16_t>());
      fuzzcheck::Wr16(rec + 2, start);
      fuzzcheck::Wr16(rec + 4, end);
      fuzzcheck::Wr16(rec + 6, start & 0xFF00);
      fuzzcheck::Wr16(rec + 8, start | 0xFF);
      fuzzcheck::Wr16(rec + 10, static_cast<uint16_t>(end - start + 1));
      rec[12] = 1;
      for (uint32_t p = start; p <= end; ++p) covered.set(p);
    }
  }
  // A HOB of another name before, the table, and a later HOB of the same name
  // that must never be taken for it.
  std::vector<uint8_t> decoy(kTableBytes, 0xA5);
  scenario.pei.initialHobs.push_back({0x0004, kOtherGuid, std::vector<uint8_t>(kTableBytes, 0x5A)});
  if (hasHob) scenario.pei.initialHobs.push_back({0x0004, kTracking, table});
  if (hasHob && in.ConsumeBool()) scenario.pei.initialHobs.push_back({0x0004, kTracking, decoy});

  sim::HostPei host(scenario);
  const uint8_t* list = fuzzcheck::HostBytes(host.Core().HobListAddress());
  const uint32_t mchbar = host.Board().MchbarBase();

  for (int n = 0; n < 24 && in.remaining_bytes() > 0; ++n) {
    const uint32_t request = in.ConsumeIntegral<uint32_t>();
    const uint32_t type =
        in.ConsumeIntegral<uint8_t>() < 224 ? 0xFF : in.ConsumeIntegral<uint32_t>();
    const uint16_t base = request & 0xFFFF;
    const uint8_t lengthByte = (request >> 16) & 0xFF;
    const uint32_t length = std::max<uint32_t>(lengthByte, 4);
    const bool refused = lengthByte == 0 || type != 0xFF || base == 0x2E || base == 0x4E ||
                         base == 0x62 || base + length - 1 > 0xFFFF;

    const uint8_t* hobBefore = fuzzcheck::ReferenceFindGuidHob(list, kTracking);
    std::vector<uint8_t> tableBefore(kTableBytes, 0);
    if (hobBefore != nullptr)
      std::memcpy(tableBefore.data(), hobBefore + fuzzcheck::kGuidHobHeader, kTableBytes);
    const std::vector<uint8_t> outsideBefore = OutsideTable(list, hobBefore);
    const size_t callsBefore = host.Core().Calls().size();
    host.Board().AccessTrace().Clear();

    const EFI_STATUS status = RequestTrackedIoRange(request, type);

    const auto& trace = host.Board().AccessTrace().Entries();
    const uint8_t* hob = fuzzcheck::ReferenceFindGuidHob(list, kTracking);
    if (refused) {
      REQUIRE(status == EFI_INVALID_PARAMETER, "request %08X type %X: status %08X", request, type,
              status);
      REQUIRE(host.Core().Calls().size() == callsBefore,
              "request %08X type %X refused after a PEI service call", request, type);
      REQUIRE(trace.empty(), "request %08X type %X refused after %zu accesses", request, type,
              trace.size());
      REQUIRE(OutsideTable(list, hob) == outsideBefore && hob == hobBefore,
              "refused request %08X changed the HOB list", request);
      continue;
    }
    REQUIRE(status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES, "request %08X: status %08X",
            request, status);
    REQUIRE(hob != nullptr, "request %08X: no tracking HOB afterwards", request);
    if (hobBefore != nullptr) {
      REQUIRE(hob == hobBefore, "request %08X: the tracking HOB moved", request);
      REQUIRE(OutsideTable(list, hob) == outsideBefore,
              "request %08X wrote outside the table's 56 bytes", request);
    } else {
      // Created now, at the old end of the list: header and name, then the end.
      const std::vector<uint8_t> outside = OutsideTable(list, hob);
      const size_t oldEnd = outsideBefore.size() - 8;
      REQUIRE(std::equal(outsideBefore.begin(), outsideBefore.begin() + oldEnd, outside.begin()),
              "request %08X changed HOBs before the one it created", request);
      REQUIRE(Rd16(hob) == 4 && Rd16(hob + 2) == 0x50 &&
                  std::memcmp(hob + 8, &kTracking, sizeof kTracking) == 0,
              "request %08X created HOB type %X length %X", request, Rd16(hob), Rd16(hob + 2));
    }
    const uint8_t* tableAfter = hob + fuzzcheck::kGuidHobHeader;
    CheckTable(tableAfter);

    const auto before = Spans(tableBefore.data());
    const auto after = Spans(tableAfter);
    for (size_t r = 0; r < 4; ++r) {
      if (!before[r].inUse) continue;
      REQUIRE(after[r].inUse && after[r].start <= before[r].start && after[r].end >= before[r].end,
              "request %08X: record %zu %04X..%04X became %04X..%04X (in use %d)", request, r,
              before[r].start, before[r].end, after[r].start, after[r].end, after[r].inUse);
    }

    if (status == EFI_OUT_OF_RESOURCES) {
      REQUIRE(std::memcmp(tableAfter, tableBefore.data(), kTableBytes) == 0,
              "request %08X failed but changed the table", request);
      REQUIRE(!fuzzcheck::AnyWrite(trace), "request %08X failed but programmed a range", request);
      size_t freeRecords = 0;
      for (const Span& s : before) freeRecords += s.inUse ? 0 : 1;
      REQUIRE(freeRecords <= 1, "request %08X out of records with %zu free", request, freeRecords);
    } else {
      for (uint32_t p = base; p < base + length; ++p) covered.set(p);
      for (uint32_t p = base; p < base + length; ++p) {
        bool in = false;
        for (const Span& s : after) in = in || (s.inUse && s.start <= p && p <= s.end);
        REQUIRE(in, "request %08X succeeded but port %04X is in no record", request, p);
      }
    }
    for (size_t r = 0; r < 4; ++r) {
      if (!after[r].inUse) continue;
      for (uint32_t p = after[r].start; p <= after[r].end; ++p) {
        REQUIRE(covered.test(p), "record %zu %04X..%04X holds port %04X that nobody asked for", r,
                after[r].start, after[r].end, p);
      }
    }
    for (const sim::TraceEntry& e : trace) {
      REQUIRE(e.op == sim::Op::Read || IsTarget0RangeWrite(e, mchbar), "request %08X wrote %s",
              request, sim::FormatEntry(e).c_str());
    }
  }
  return 0;
}
