// The ordered access trace: recording with collapse of repeated reads, and
// the query helpers the tests use.
#include "Trace.h"

#include <cstdio>

namespace sim {

namespace {

// Compares everything but the count. The device comes as a view, so RepeatRead can test a poll
// without building a string.
bool SameAccess(const TraceEntry& last, Space space, Op op, uint8_t width, uint32_t address,
                uint32_t value, Region region, std::string_view device) {
  return last.op == op && last.space == space && last.width == width && last.address == address &&
         last.value == value && last.region == region && std::string_view(last.device) == device;
}

// Padded to three characters so that the columns of a dump line up.
const char* SpaceName(Space space) { return space == Space::Io ? "io " : "mem"; }

}  // namespace

const char* RegionName(Region region) {
  switch (region) {
    case Region::PciConfig:
      return "pciConfig";
    case Region::Mchbar:
      return "mchbar";
    case Region::Sideband:
      return "sideband";
    case Region::Unmapped:
      return "unmapped";
    case Region::SuperIo:
      return "superIo";
    case Region::BoardController:
      return "boardController";
    case Region::NotForwarded:
      return "notForwarded";
    case Region::Unanswered:
      return "unanswered";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

namespace {

// Both bounds are inclusive and only the starting address counts: a 4-byte access at 0xFFE is
// outside a range that starts at 0x1000.
bool InSpaceRange(const TraceEntry& e, Space space, uint32_t first, uint32_t last) {
  return e.space == space && e.address >= first && e.address <= last;
}

}  // namespace

void Trace::Record(TraceEntry e) {
  // The repeat test comes before the limit test, so a trace at its limit still counts repeats of
  // its last entry without becoming full. Writes collapse here as well as reads.
  if (!entries_.empty() &&
      SameAccess(entries_.back(), e.space, e.op, e.width, e.address, e.value, e.region, e.device)) {
    entries_.back().count += e.count;
    return;
  }
  if (entries_.size() >= limit_) {
    full_ = true;
    return;
  }
  entries_.push_back(std::move(e));
  // A collapsed repeat leaves the stamp alone, since the last entry is still the same access; a
  // caller holding that stamp may go on using CountLastAgain().
  ++stamp_;
}

// On false the trace is unchanged, and the access still has to go through Record().
bool Trace::RepeatRead(Space space, uint8_t width, uint32_t address, uint32_t value, Region region,
                       std::string_view device) {
  if (entries_.empty() ||
      !SameAccess(entries_.back(), space, Op::Read, width, address, value, region, device)) {
    return false;
  }
  ++entries_.back().count;
  return true;
}

std::vector<TraceEntry> Trace::InRange(Space space, uint32_t first, uint32_t last) const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if (InSpaceRange(e, space, first, last)) out.push_back(e);
  }
  return out;
}

// Copies entries, not accesses: a write repeated three times in a row is one element with count 3.
std::vector<TraceEntry> Trace::Writes() const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if (e.op == Op::Write) out.push_back(e);
  }
  return out;
}

std::vector<TraceEntry> Trace::Flagged() const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if (e.Flagged()) out.push_back(e);
  }
  return out;
}

// Sums counts instead of entries: a read collapsed five times and one different read give 6.
uint64_t Trace::Count(Space space, Op op) const {
  uint64_t n = 0;
  for (const TraceEntry& e : entries_) {
    if (e.space == space && e.op == op) n += e.count;
  }
  return n;
}

uint64_t Trace::CountRegion(Region region) const {
  uint64_t n = 0;
  for (const TraceEntry& e : entries_) {
    if (e.region == region) n += e.count;
  }
  return n;
}

uint64_t Trace::CountAt(Space space, Op op, uint32_t address) const {
  uint64_t n = 0;
  for (const TraceEntry& e : entries_) {
    if (e.space == space && e.op == op && e.address == address) n += e.count;
  }
  return n;
}

// Looks at stored entries only, so the answer covers the whole run only while Full() is false.
bool Trace::NothingWritten() const {
  for (const TraceEntry& e : entries_) {
    if (e.op == Op::Write) return false;
  }
  return true;
}

bool Trace::NothingWritten(Space space, uint32_t first, uint32_t last) const {
  for (const TraceEntry& e : entries_) {
    if (e.op == Op::Write && InSpaceRange(e, space, first, last)) return false;
  }
  return true;
}

std::string FormatEntry(const TraceEntry& e) {
  char line[160];
  const char* region = RegionName(e.region);
  // The device is left out when it would repeat the region's name, as with "mchbar".
  const bool named = !e.device.empty() && e.device != region;
  // The value is padded to two hex digits per byte, so 5 prints as 0x05 at width 1 and 0x00000005
  // at width 4. The buffer bounds the line, and an overlong device name is cut; the count is
  // appended afterwards and survives.
  std::snprintf(line, sizeof line, "%s %s%u 0x%08X %s 0x%0*X  %s%s%s", SpaceName(e.space),
                e.op == Op::Read ? "R" : "W", e.width, e.address, e.op == Op::Read ? "->" : "<-",
                e.width * 2, e.value, region, named ? " " : "", named ? e.device.c_str() : "");
  std::string out(line);
  if (e.count > 1) out += " x" + std::to_string(e.count);
  return out;
}

std::string Trace::Dump() const {
  std::string out;
  for (const TraceEntry& e : entries_) {
    out += FormatEntry(e);
    out += '\n';
  }
  return out;
}

namespace {

std::string Describe(const Expect& x) {
  char line[96];
  if (x.value < 0) {
    std::snprintf(line, sizeof line, "%s %s%u 0x%08X (any value)", SpaceName(x.space),
                  x.op == Op::Read ? "R" : "W", x.width, x.address);
  } else {
    std::snprintf(line, sizeof line, "%s %s%u 0x%08X value 0x%X", SpaceName(x.space),
                  x.op == Op::Read ? "R" : "W", x.width, x.address, static_cast<uint32_t>(x.value));
  }
  return line;
}

// The expected value is 64 bits wide, so 0xFFFFFFFF can be asked for and stays distinct from -1,
// which accepts any value.
bool Matches(const TraceEntry& e, const Expect& x) {
  return e.space == x.space && e.op == x.op && e.width == x.width && e.address == x.address &&
         (x.value < 0 || e.value == static_cast<uint32_t>(x.value));
}

}  // namespace

// Walks the accesses one by one, with `want` as the number matched so far and thus the zero-based
// index in each message. If a read, the same read and a write are expected but one entry holds
// that read three times, the first two match and the result is a mismatch at access #2.
std::string MatchSequence(const std::vector<TraceEntry>& entries,
                          const std::vector<Expect>& expected) {
  // A collapsed entry stands for `count` identical reads.
  size_t want = 0;
  for (const TraceEntry& e : entries) {
    for (uint64_t k = 0; k < e.count; ++k) {
      // Must come before expected[want] is read, which would otherwise run past the end.
      if (want == expected.size()) {
        return "access #" + std::to_string(want) + " is extra: " + FormatEntry(e);
      }
      if (!Matches(e, expected[want])) {
        return "access #" + std::to_string(want) + ": expected " + Describe(expected[want]) +
               ", got " + FormatEntry(e);
      }
      ++want;  // bounded by expected.size(), so a huge count costs nothing
    }
  }
  // All recorded accesses matched but expectations remain; only the first of them is named.
  if (want < expected.size()) {
    return "access #" + std::to_string(want) + " missing: expected " + Describe(expected[want]);
  }
  return "";
}

}  // namespace sim
