// The ordered access trace of the board model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Space : uint8_t { Io, Mem };
enum class Op : uint8_t { Read, Write };

// What took an access. PciConfig, Mchbar and Sideband are the memory-mapped
// regions; Unmapped, NotForwarded and Unanswered are flagged accesses that
// reached no device.
enum class Region : uint8_t {
  PciConfig,        // configuration window (0xC0000000..0xDFFFFFFF on the default board)
  Mchbar,           // MCHBAR block
  Sideband,         // sideband window 0xE0000000..0xEFFFFFFF
  Unmapped,         // memory nothing answers (flagged)
  SuperIo,          // 0x6E/0x6F
  BoardController,  // 0xE300..0xE3FF
  NotForwarded,     // port the bridge forwards to no target (flagged)
  Unanswered,       // port forwarded to a target where no device answers (flagged)
};

struct TraceEntry {
  Space space;
  Op op;
  uint8_t width;       // bytes: 1, 2 or 4
  uint32_t address;    // physical address or port
  uint32_t value;      // value read or written
  uint64_t count = 1;  // identical consecutive accesses collapse into one entry
  Region region;
  std::string device;  // e.g. "00:1F.0", "mchbar", "sb:6D", "superio", "boardctl", "" (none)
  bool Flagged() const {
    return region == Region::Unmapped || region == Region::NotForwarded ||
           region == Region::Unanswered;
  }
  bool operator==(const TraceEntry&) const = default;
};

// Entries a trace holds at most unless told otherwise: far more than any
// boot of the module makes, few enough that a runaway guest stays small.
inline constexpr size_t kDefaultTraceLimit = 1 << 18;

// The trace holds at most Limit() entries. An access that would need one
// more is dropped and marks the trace Full(); the run that made it is then
// reported as having passed the trace bound, never with a cut trace.
class Trace {
 public:
  void Record(TraceEntry e);  // collapses a repeat of the last access
  // Fast path for polling: when the last entry is this very read, counts it
  // once more and returns true; nothing is built or allocated.
  bool RepeatRead(Space space, uint8_t width, uint32_t address, uint32_t value, Region region,
                  std::string_view device);
  const std::vector<TraceEntry>& Entries() const { return entries_; }
  void Clear() {
    entries_.clear();
    full_ = false;
    ++stamp_;
  }
  void SetLimit(size_t entries) { limit_ = entries; }
  size_t Limit() const { return limit_; }
  bool Full() const { return full_; }
  // Changes whenever an entry is added or the trace is cleared; a caller that
  // saw the stamp right after its own read may count that read again cheaply.
  uint64_t Stamp() const { return stamp_; }
  // Precondition: the trace is not empty (Stamp() was seen after a Record).
  void CountLastAgain() { ++entries_.back().count; }

  // Helpers for tests.
  std::vector<TraceEntry> InRange(Space space, uint32_t first, uint32_t last) const;
  std::vector<TraceEntry> Writes() const;
  uint64_t Count(Space space, Op op) const;                      // counts every collapsed read
  uint64_t CountRegion(Region region) const;                     // likewise
  uint64_t CountAt(Space space, Op op, uint32_t address) const;  // likewise
  std::vector<TraceEntry> Flagged() const;  // unmapped, not forwarded and unanswered accesses
  bool NothingWritten() const;
  bool NothingWritten(Space space, uint32_t first, uint32_t last) const;
  std::string Dump() const;  // human form, one line per entry

 private:
  std::vector<TraceEntry> entries_;
  uint64_t stamp_ = 0;
  size_t limit_ = kDefaultTraceLimit;
  bool full_ = false;
};

// One expected access for ordered-sequence checks; value may be ignored.
struct Expect {
  Space space;
  Op op;
  uint8_t width;
  uint32_t address;
  int64_t value = -1;  // -1: any value
};
// Returns "" when `entries` match `expected` exactly and in order, else a
// message naming the first difference.
// A collapsed entry counts as `count` accesses.
//   ""         each access matches its Expect, and none is missing or extra
//   message    "access #N": the first that differs, is extra, or is missing
std::string MatchSequence(const std::vector<TraceEntry>& entries,
                          const std::vector<Expect>& expected);
// How a run's end names a 2- or 4-byte memory-mapped access at an address
// that is not a multiple of its width: the processor makes it as several bus
// accesses, which no trace entry shows as made. Both builds end such a boot
// with these words in the message (the emulator at the access, the host
// build's bound check after it).
inline constexpr const char* kSplitAccessWords = "reaches the board as several";
// True for such an access.
constexpr bool SplitAccess(uint32_t address, uint8_t width) {
  return width > 1 && address % width != 0;
}

// Name of a region, as reports and the trace print it ("pciConfig", "superIo", ...).
const char* RegionName(Region region);

// One entry in the human form of Dump().
std::string FormatEntry(const TraceEntry& e);

}  // namespace sim
