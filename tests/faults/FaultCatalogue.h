// What the fault catalogue's rows are made of: how a row arranges its board
// and PEI core, runs its operation, and checks the result and the trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "chipset/Sideband.h"
#include "chipset/internal/Sideband.h"
#include "sim/HostRun.h"
#include "sim/Trace.h"

namespace faultcat {

using sim::HostPei;
using sim::TraceEntry;

constexpr uint64_t kNull = 0;
constexpr uint64_t kOnes32 = 0xFFFFFFFF;
constexpr uint32_t kLpc = 0xC00F8000;
constexpr uint32_t kP2sb = 0xC00F9000;
constexpr uint32_t kHostKind = 0xC00000FC;
constexpr uint32_t kUntouchedData = 0x5A5A5A5A;
constexpr uint8_t kUntouchedResponse = 0xEE;
constexpr uint32_t kMchbarLow = 0xC0000048;
constexpr uint32_t kDecodeRanges = kLpc + 0x80;
constexpr uint32_t kMirrorSlot0 = 0x7A30;
constexpr uint32_t kRangesMirror = 0x7A70;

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

// Rows are reported by name.
inline void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

// An access object on port 0x6D through P2SB messages.
struct MessageObject {
  P2SB_BASES bases;
  SIDEBAND_ACCESS access;
  MessageObject() {
    GetEspiAccess(&bases, &access);
    access.AccessMethod = kSidebandMethodMessage;
  }
};

// ---- arrangements ----

// Every decode register 0, eSPI targets 1..3 disabled, no variables.
void Plain(sim::Scenario& s);
// The board's windows already open: the Super I/O's and the board controller's.
void WindowsOpen(sim::Scenario& s);
// A tracking table of four records, one per span, each in use.
std::vector<uint8_t> RangeTable(std::initializer_list<std::array<uint16_t, 2>> spans);
// Plain, with a tracking HOB holding `table`.
std::function<void(sim::Scenario&)> WithTable(std::vector<uint8_t> table);
// Default option variables, one of them resized or dropped (a negative size).
std::function<void(sim::Scenario&)> Variables(int64_t setupSize, int64_t pchSize);
// A fault planted at the first access of the fault-free boot of `s` that
// `match` picks.
void PlantAtFirst(sim::Scenario& s, const std::function<bool(const TraceEntry&)>& match,
                  sim::FaultKind kind);
bool AtAddress(const TraceEntry& e, uint32_t address);
std::function<void(sim::Scenario&)> MchbarReads(sim::FaultKind kind);
// The second bridge of a PCH that has one, its bus byte read wrong.
void SecondBusReadAllOnes(sim::Scenario& s);
bool Wrote(const std::vector<TraceEntry>& writes, uint32_t address);

// ---- operations ----

EFI_STATUS Boot(HostPei& host);
uint64_t Callback(HostPei& host);
uint64_t CallbackWithPpi(Outcome& r);
uint64_t Sbi(Outcome& r, uint32_t opcode);

// ---- checks ----

int Calls(const Outcome& r, const char* service);
std::vector<TraceEntry> Ports(const Outcome& r, uint16_t first, uint16_t last);
std::vector<TraceEntry> MemWrites(const Outcome& r);
std::vector<uint8_t> HobList(HostPei& host);
void NoHobLookup(const Outcome& r);
void HobListUnchanged(const Outcome& r);
void BothVariablesAsked(const Outcome& r);
void NoBoardControllerAccess(const Outcome& r);
void BlocksButNotE34A(const Outcome& r);
void ScriptRan(const Outcome& r);
void ResponseAndDataUntouched(const Outcome& r);
// Address, extended address, command, routing, data, start: the whole message.
void MessageRegistersWritten(const Outcome& r);
std::function<void(const Outcome&)> MessageSent(uint8_t response);

}  // namespace faultcat
