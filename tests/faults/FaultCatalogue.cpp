// The fault catalogue's arrangements, operations and checks (FaultCatalogue.h).
#include "FaultCatalogue.h"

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

namespace faultcat {

// ---- arrangements ----

// Every decode register 0, eSPI targets 1..3 disabled, no variables.
void Plain(sim::Scenario& s) {
  s.board.espiTargetEnabled = {true, false, false, false};
  s.pei.variables.clear();
  // Boot installs the variable PPI only for BeforeEntry or AfterEntry, so with Never the PPI stays
  // absent until a row installs it through CallbackWithPpi.
  s.pei.variablePpi = sim::VariablePpiWhen::Never;
}

// The board's windows already open: the Super I/O's and the board controller's.
void WindowsOpen(sim::Scenario& s) { s.board.genericRanges0 = {0x00040069, 0x00FCE301, 0, 0}; }

// Builds 56 bytes, four records of 14 bytes each, and fills them from the front. The loop does not
// count against that size, so a caller may pass at most four spans. With fewer, the remaining
// records stay all zero.
std::vector<uint8_t> RangeTable(std::initializer_list<std::array<uint16_t, 2>> spans) {
  std::vector<uint8_t> t(56, 0);
  size_t r = 0;
  for (const auto& span : spans) {
    uint8_t* rec = t.data() + 14 * r++;
    // The words are 0, first port, last port, start and end of the 256-port block holding the
    // first port, and length. The span {0x1000, 0x100F} gives 0, 0x1000, 0x100F, 0x1000, 0x10FF,
    // 0x10.
    const uint16_t v[6] = {0,
                           span[0],
                           span[1],
                           static_cast<uint16_t>(span[0] & 0xFF00),
                           static_cast<uint16_t>(span[0] | 0xFF),
                           static_cast<uint16_t>(span[1] - span[0] + 1)};
    for (int i = 0; i < 6; ++i) std::memcpy(rec + 2 * i, &v[i], 2);
    // Marks the record as in use. Byte 13 keeps its 0.
    rec[12] = 1;
  }
  return t;
}

// The table is captured by value, so the returned function stays valid after the argument is gone.
std::function<void(sim::Scenario&)> WithTable(std::vector<uint8_t> table) {
  return [table](sim::Scenario& s) {
    Plain(s);
    s.pei.initialHobs.push_back({0x0004, sim::kRangeTrackingHobGuid, table});
  };
}

// Default option variables, one of them resized or dropped.
std::function<void(sim::Scenario&)> Variables(int64_t setupSize, int64_t pchSize) {
  return [=](sim::Scenario& s) {
    Plain(s);
    WindowsOpen(s);
    // This replaces the whole PEI configuration, undoing what Plain set there, so the PPI setting
    // has to be repeated after it.
    s.pei = sim::DefaultPeiConfig();
    s.pei.variablePpi = sim::VariablePpiWhen::Never;
    std::vector<sim::Variable> kept;
    for (sim::Variable v : s.pei.variables) {
      // Any variable not named Setup takes pchSize. A larger size pads the default contents with
      // zeros, a smaller one cuts off the end.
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
  // The clean boot runs on the scenario as it stands now, so a caller must finish all other board
  // settings first, or the index would belong to a different sequence of accesses.
  const sim::RunResult clean = sim::RunHost(s, &_ModuleEntryPoint);
  uint64_t index = 0;
  for (const TraceEntry& e : clean.trace) {
    if (match(e)) break;
    // One trace entry can stand for several accesses, so the counts are added up: entries with
    // counts 1 and 3 ahead of the match give index 4. If nothing matches, the index ends up equal
    // to the total number of accesses in the clean boot.
    index += e.count;
  }
  s.fault.where = sim::FaultWhere::Access;
  s.fault.access = index;
  s.fault.kind = kind;
}

bool AtAddress(const TraceEntry& e, uint32_t address) {
  return e.op == sim::Op::Read && e.address == address;
}

std::function<void(sim::Scenario&)> MchbarReads(sim::FaultKind kind) {
  return [kind](sim::Scenario& s) {
    PlantAtFirst(
        s, [](const TraceEntry& e) { return AtAddress(e, kMchbarLow); }, kind);
  };
}

// The second bridge of a PCH that has one, its bus byte read wrong.
void SecondBusReadAllOnes(sim::Scenario& s) {
  // Both settings come before PlantAtFirst because its clean boot must already reach the second
  // bridge's bus byte.
  s.board.lpcDeviceId = 0xAE05;
  s.board.secondaryBusByte = 0x80;
  PlantAtFirst(
      s,
      [](const TraceEntry& e) {
        // The mask leaves the offset within a 32 KB window, so the comparison does not depend on
        // where the window is based.
        return e.op == sim::Op::Read && e.region == sim::Region::Mchbar &&
               (e.address & 0x7FFF) == 0x6DA8;
      },
      sim::FaultKind::AllOnes);
}

// Looks at addresses alone. The caller has to pass entries that are already filtered to writes, as
// MemWrites returns them.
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
  // The trace is cleared after the PPI is installed, so what remains belongs to the callback
  // alone.
  r.host.Board().AccessTrace().Clear();
  return Callback(r.host);
}

uint64_t Sbi(Outcome& r, uint32_t opcode) {
  return SbiExecute(0x6D, opcode, 0xF9000, 0xC210, 0, 0xF, 0, &r.data, &r.response);
}

// ---- checks ----

int Calls(const Outcome& r, const char* service) {
  int n = 0;
  for (const sim::ServiceCall& c : r.host.Core().Calls()) n += c.service == service;
  return n;
}

// Both bounds are inclusive, and reads and writes are both returned. An entry is chosen by its
// start address.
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
  // Walks the list by each HOB's own length until the end type 0xFFFF. The 8-byte header is
  // stepped over before the type is tested, so the returned copy includes the end HOB's header. A
  // HOB of length 0x20 advances by 8 and then by 0x18.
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
  // Stops this check if logical device 1 was never touched, as the at() lookups below would
  // otherwise throw.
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
  // A write outside the P2SB device gives an offset that is not in the expected list, so this
  // catches stray writes as well as missing or reordered ones.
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
}  // namespace faultcat
