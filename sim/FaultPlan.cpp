// The fault plan applied: the access counter and the stuck register of the
// board model, the call counters of the PEI core model.
#include "FaultPlan.h"

#include <cstdio>

namespace sim {

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::AllOnes:
      return "all ones";
    case FaultKind::Zero:
      return "zero";
    case FaultKind::BitFlip:
      return "bit flip";
    case FaultKind::Lost:
      return "lost";
    case FaultKind::Fails:
      return "fails";
  }
  return "?";
}

std::string Describe(const FaultPlan& plan) {
  if (plan.where == FaultWhere::None) return "";
  std::string out;
  if (plan.where == FaultWhere::Access) {
    out = "access " + std::to_string(plan.access) + " " + KindName(plan.kind);
    if (plan.kind == FaultKind::BitFlip) out += " " + std::to_string(plan.flipBit);
  } else {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(plan.status));
    out = "member " + std::to_string(plan.member) + " call " + std::to_string(plan.call) +
          " fails " + status;
  }
  return out + (plan.span == FaultSpan::Once ? ", once" : ", from then on");
}

// The index advances before any test, so reads and writes share one numbering whatever the plan. A
// lost fault fits only writes and the other kinds only reads; if the planned index falls on the
// wrong sort of access, nothing is ever injected. With access 5, stuckReads 3 and a lasting span,
// access 5 and the next two matching ones at that address are changed, and the fourth gets through
// and sets boundHit.
bool AccessFaults::Fires(Op op, Space space, uint32_t address) {
  const uint64_t index = next_++;
  if (!Armed() || (plan_.kind == FaultKind::Lost) != (op == Op::Write)) return false;
  if (index == plan_.access) {
    if (plan_.span == FaultSpan::FromThenOn) stuck_ = std::make_pair(space, address);
  } else if (!stuck_ || *stuck_ != std::make_pair(space, address)) {
    return false;
  } else if (effect_.injected >= plan_.stuckReads) {
    // Stuck long enough: the register lets go, as the bound of a wait would.
    stuck_.reset();
    effect_.boundHit = true;
    return false;
  }
  ++effect_.injected;
  return true;
}

uint32_t AccessFaults::Read(Space space, uint32_t address, uint8_t width, uint32_t value) {
  if (!Fires(Op::Read, space, address)) return value;
  // Width 4 has its own case because shifting a 32-bit one by 32 is undefined; width 1 gives 0xFF.
  // The mask also drops a flipped bit above the width, so bit 9 of a byte read changes nothing.
  const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  switch (plan_.kind) {
    case FaultKind::AllOnes:
      return mask;
    case FaultKind::Zero:
      return 0;
    case FaultKind::BitFlip:
      return (value ^ (1u << plan_.flipBit)) & mask;
    default:
      return value;
  }
}

bool AccessFaults::WriteLost(Space space, uint32_t address) {
  return Fires(Op::Write, space, address);
}

std::optional<EFI_STATUS> ServiceFaults::Call(uint32_t member) {
  if (member >= calls_.size()) return std::nullopt;
  // Calls are counted per member even when the plan names another. With call 2, a single fault
  // hits index 2 alone and a lasting one hits 2, 3 and onwards; stuckReads puts no bound on
  // service faults.
  const uint32_t index = calls_[member]++;
  if (plan_.where != FaultWhere::Service || member != plan_.member) return std::nullopt;
  if (index < plan_.call || (index > plan_.call && plan_.span == FaultSpan::Once))
    return std::nullopt;
  ++effect_.injected;
  return plan_.status;
}

}  // namespace sim
