// A fault planted in one boot: at the k-th device access (port, configuration
// or memory-mapped; read or write) or at the k-th call of one PEI service,
// once or from then on. The board model applies the access faults where it
// routes every access, the PEI core model the service faults where it serves
// every call; both builds go through those same two places, so a plan gives
// the host build and the image the very same fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "EfiBase.h"
#include "Trace.h"

namespace sim {

// PI: GetHobList's error when the list is not published yet.
inline constexpr EFI_STATUS kEfiNotAvailableYet = kEfiErrorBit | 28;

enum class FaultWhere : uint8_t { None, Access, Service };

enum class FaultKind : uint8_t {
  AllOnes,  // read: the device is absent
  Zero,     // read: zero
  BitFlip,  // read: bit `flipBit` inverted
  Lost,     // write: the register keeps its old value
  Fails,    // service: returns `status`, having done nothing
};

enum class FaultSpan : uint8_t {
  Once,        // that access (or call) only
  FromThenOn,  // a stuck register: every later read (or write) of that address; every later call
};

// Faked reads of a stuck register after which it lets go and reads true
// again: far above any register the module reads in a loop, except a
// hardware wait, whose 0x0FFFFFFF polls this bounds in both builds alike.
inline constexpr uint64_t kDefaultStuckReads = 4096;

struct FaultPlan {
  FaultWhere where = FaultWhere::None;
  uint64_t access = 0;  // Access: index of the access in the boot, from 0, every read counted
  uint32_t member = 0;  // Service: the member's number (PeiInterface.h), e.g. CreateHob
  uint32_t call = 0;    // Service: index of the call of that member, from 0
  FaultKind kind = FaultKind::AllOnes;
  FaultSpan span = FaultSpan::Once;
  EFI_STATUS status = 0;  // Fails: what the service returns
  uint8_t flipBit = 0;    // BitFlip: which bit of the value read
  uint64_t stuckReads = kDefaultStuckReads;
  bool operator==(const FaultPlan&) const = default;
};

// What the plan did in a boot: accesses or calls it changed, and whether a
// stuck register reached stuckReads and let go.
struct FaultEffect {
  uint64_t injected = 0;
  bool boundHit = false;
  bool operator==(const FaultEffect&) const = default;
};

// The fault a plan names, in words: "access 12 read all ones, once",
// "CreateHob call 0 fails 0x80000009, from then on"; "" for no fault.
std::string Describe(const FaultPlan& plan);
const char* KindName(FaultKind kind);  // "all ones", "zero", "bit flip", "lost", "fails"

// The access faults of one plan, applied by the board model to each access in
// turn; the access counter runs whatever the plan is.
class AccessFaults {
 public:
  void Plan(const FaultPlan& plan) { plan_ = plan; }
  // The plan touches accesses at all (the board keeps its fast paths otherwise).
  bool Armed() const { return plan_.where == FaultWhere::Access; }
  // The value the module reads at `address` instead of `value`.
  uint32_t Read(Space space, uint32_t address, uint8_t width, uint32_t value);
  // True when this write is lost.
  bool WriteLost(Space space, uint32_t address);
  const FaultEffect& Effect() const { return effect_; }

 private:
  bool Fires(Op op, Space space, uint32_t address);
  FaultPlan plan_;
  FaultEffect effect_;
  uint64_t next_ = 0;  // index of the next access
  std::optional<std::pair<Space, uint32_t>> stuck_;
  uint64_t stuckReads_ = 0;
};

// The service faults of one plan, applied by the PEI core model to each call.
class ServiceFaults {
 public:
  void Plan(const FaultPlan& plan) { plan_ = plan; }
  // The status the call of `member` returns instead of being served.
  std::optional<EFI_STATUS> Call(uint32_t member);
  const FaultEffect& Effect() const { return effect_; }

 private:
  FaultPlan plan_;
  FaultEffect effect_;
  std::array<uint32_t, 64> calls_{};  // calls so far, by member
  bool fired_ = false;
};

}  // namespace sim
