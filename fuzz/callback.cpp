// The variable services callback on arbitrary "Setup" and "PchSetup"
// contents and sizes, including missing, short, oversized and misnamed ones;
// called directly (with and without the variable PPI) or through a whole
// boot. Properties:
//   - only the board controller ports 0xE316..0xE31A, 0xE326..0xE32A and
//     0xE34A are accessed (and in a whole boot the Super I/O's 0x6E/0x6F),
//     and only the two control ports and 0xE34A are read;
//   - without the PPI nothing is called through it, no port is accessed and
//     the result is an error;
//   - both variables are asked for, "Setup" first; the result is what the
//     "PchSetup" read returned;
//   - a "Setup" not read in full (missing, shorter than 0xCFF bytes, larger
//     than its buffer) means no port access; a "PchSetup" not read in full
//     (shorter than 7 bytes) means 0xE34A is left alone;
//   - each block and 0xE34A get exactly the accesses their options call for,
//     block A first, 0xE34A last.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "board/BoardIo.h"
#include "sim/SetupOptions.h"

namespace {

namespace ctl = hw::boardctl;
namespace setupvar = sim::setupvar;
namespace block = sim::setupvar::block;
using Control = ctl::BlockControl;

constexpr uint32_t kSetupBuffer = sim::kSetupVariableSize;
// The block options read last end here: a "Setup" one byte shorter cuts into block B's options, so
// the whole variable counts as not read.
constexpr uint32_t kSetupNeeded = setupvar::kBlockOptions[1] + block::kBytes;
constexpr uint32_t kPchBuffer = sim::kPchSetupVariableSize;
constexpr uint32_t kPchNeeded = setupvar::kPchSetupOptionBit + 1;
constexpr uint16_t kCtlA = Control::Offset(0), kCtlB = Control::Offset(1);
constexpr uint16_t kE34A = ctl::OptionBits::Offset();

// Each block has its control port followed by kBlockDataPorts data ports, so the upper bounds are
// inclusive.
bool Listed(uint16_t port) {
  return (port >= kCtlA && port <= kCtlA + ctl::kBlockDataPorts) ||
         (port >= kCtlB && port <= kCtlB + ctl::kBlockDataPorts) || port == kE34A;
}

// Favours the sizes where the outcome changes. Picks 0 to 209 are shared evenly among the seven
// edge sizes, 30 each, and the other 46 draw any size up to 0x100 past the buffer. For "Setup" a
// pick of 2 gives needed - 1 = 0xCFE, one byte too short. Both `needed` and `buffer` must be at
// least 1, or the subtractions wrap.
uint32_t PickSize(FuzzedDataProvider& in, uint32_t buffer, uint32_t needed) {
  const uint32_t sizes[] = {0, 1, needed - 1, needed, buffer - 1, buffer, buffer + 1};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 7 * 30) return sizes[pick % 7];
  return in.ConsumeIntegralInRange<uint32_t>(0, buffer + 0x100);
}

// Mostly small values, so that 0, 1 and mode 3 come up often: 0x0D gives 13 % 5 = 3. Bytes from
// 0xF0 up pass unchanged, to try options far out of range.
uint8_t Option(FuzzedDataProvider& in) {
  const uint8_t b = in.ConsumeIntegral<uint8_t>();
  return b < 0xF0 ? b % 5 : b;
}

struct VariableChoice {
  bool present, rightName, rightGuid;
  uint32_t size;
};

// One byte decides three faults independently: the variable is absent when the low three bits are
// all 0 (1 in 8), and the name or the GUID is wrong when both of its bits are set (1 in 4 each).
// For example 0x19 means present, misnamed, right GUID.
VariableChoice Choose(FuzzedDataProvider& in, uint32_t buffer, uint32_t needed) {
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  return {(flags & 0x07) != 0, (flags & 0x18) != 0x18, (flags & 0x60) != 0x60,
          PickSize(in, buffer, needed)};
}

// The accesses one port block's options call for, in order: (write?, port, value or -1).
struct Access {
  bool write;
  uint16_t port;
  int value;
};

// Builds the expected accesses of one block from its options `o`, then compares them in order with
// `got` from index `*at`. `*at` ends just past the block, so the next check starts there and a
// surplus access shows up as a mismatch later.
void ExpectBlock(const uint8_t* o, uint16_t p, const std::vector<sim::TraceEntry>& got, size_t* at,
                 const char* name) {
  std::vector<Access> want;
  auto rmw = [&](uint8_t andMask, uint8_t orValue) {
    // Nothing in `want` has been compared yet, so `*at` still points at the block's start and the
    // entries queued so far give the distance to this read.
    const size_t i = *at + want.size();
    REQUIRE(i < got.size() && got[i].op == sim::Op::Read && got[i].address == p,
            "block %s: no read of %04X at access %zu", name, p, i);
    // The value read is taken from the trace itself, since the model decides it; what is checked
    // is the write derived from it. With a read of 0x5A, an AND mask of 0xF0 and an OR value of
    // 0x01, the write must be 0x51.
    want.push_back({false, p, static_cast<int>(got[i].value)});
    want.push_back({true, p, (static_cast<int>(got[i].value) & andMask) | orValue});
  };
  constexpr uint8_t kAll = 0xFF;
  if (o[block::kEnable] == 0) {
    // A disabled block gets this one read and write and no more; its mode and data ports must stay
    // untouched.
    rmw(static_cast<uint8_t>(~Control::On::kMask), 0);
  } else {
    rmw(kAll, Control::On::kMask);
    // Clearing the mode and setting it are two separate read and write pairs, so a module that
    // merged them into one write would fail here.
    rmw(static_cast<uint8_t>(~Control::Mode::kMask), 0);
    // The option is not masked to the Mode field: the cast drops what is shifted past bit 7, and
    // every other bit of an out-of-range option is expected in the write.
    rmw(kAll, static_cast<uint8_t>(o[block::kMode] << Control::Mode::kShift));
    // Mode 3 takes its single data byte from an option of its own and leaves the other data ports
    // alone, so an enabled block makes 7 accesses in mode 3 and 10 otherwise.
    if (o[block::kMode] == 3) {
      want.push_back({true, static_cast<uint16_t>(p + 1), o[block::kMode3Data1]});
    } else {
      want.push_back({true, static_cast<uint16_t>(p + 1), o[block::kData1]});
      want.push_back({true, static_cast<uint16_t>(p + 2), o[block::kData2]});
      want.push_back({true, static_cast<uint16_t>(p + 3), o[block::kData3]});
      want.push_back({true, static_cast<uint16_t>(p + 4), o[block::kData4]});
    }
  }
  for (const Access& a : want) {
    REQUIRE(*at < got.size(), "block %s: accesses end early", name);
    const sim::TraceEntry& e = got[(*at)++];
    REQUIRE((e.op == sim::Op::Write) == a.write && e.address == a.port &&
                static_cast<int>(e.value) == a.value,
            "block %s: got %s, want %s %04X = %02X", name, sim::FormatEntry(e).c_str(),
            a.write ? "write" : "read", a.port, a.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t mode = in.ConsumeIntegral<uint8_t>() % 4;  // 0 direct, 1 no PPI, 2/3 whole boot
  const VariableChoice setupChoice = Choose(in, kSetupBuffer, kSetupNeeded);
  const VariableChoice pchChoice = Choose(in, kPchBuffer, kPchNeeded);

  // One fill byte covers everything outside the options, and the size may be 0, so later writes
  // into the vector check the offset first.
  std::vector<uint8_t> setup(setupChoice.size, in.ConsumeIntegral<uint8_t>());
  std::vector<uint8_t> pch(pchChoice.size, in.ConsumeIntegral<uint8_t>());
  std::vector<size_t> optionOffsets = {setupvar::kSetupOptionBit};
  for (uint32_t first : setupvar::kBlockOptions)
    for (uint32_t i = 0; i < block::kBytes; ++i) optionOffsets.push_back(first + i);
  for (size_t off : optionOffsets) {
    // Drawn even when the offset lies past the end, so that a change of size does not shift the
    // meaning of the input bytes that follow.
    const uint8_t v = Option(in);
    if (off < setup.size()) setup[off] = v;
  }
  const uint8_t pchOption = Option(in);
  if (pch.size() > setupvar::kPchSetupOptionBit) pch[setupvar::kPchSetupOptionBit] = pchOption;

  sim::Scenario scenario;
  if (in.ConsumeBool()) scenario.board.genericRanges0 = {0x00040069, 0x00FCE301, 0, 0};
  // Random starting values give the read-modify-write steps bits to preserve.
  for (uint16_t p : {kCtlA, kCtlB, kE34A})
    scenario.board.boardController[p - ctl::kFirstPort] = in.ConsumeIntegral<uint8_t>();
  scenario.pei.variables.clear();
  const EFI_GUID wrongGuid = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  if (setupChoice.present) {
    scenario.pei.variables.push_back({setupChoice.rightName ? u"Setup" : u"SetuP",
                                      setupChoice.rightGuid ? sim::kSetupVariableGuid : wrongGuid,
                                      0x7, setup});
  }
  if (pchChoice.present) {
    scenario.pei.variables.push_back(
        {pchChoice.rightName ? u"PchSetup" : u"Setup",
         pchChoice.rightGuid ? sim::kPchSetupVariableGuid : sim::kSetupVariableGuid, 0x7, pch});
  }

  // What the core holds under each name, as the callback asks for it.
  const auto found = [](const VariableChoice& c) {
    return c.present && c.rightName && c.rightGuid;
  };
  // A "PchSetup" with both name and GUID wrong is a second "Setup".
  const bool setupFound =
      found(setupChoice) || (pchChoice.present && !pchChoice.rightName && !pchChoice.rightGuid);
  // "Setup" is pushed first, so when a misnamed "PchSetup" makes a second one, the first match is
  // expected to win.
  const uint32_t setupSize = found(setupChoice) ? setupChoice.size
                             : setupFound       ? pchChoice.size
                                                : 0;
  // This also points at `pch` when no "Setup" was found; it is dereferenced only after setupRead
  // has held.
  const uint8_t* setupBytes = found(setupChoice) ? setup.data() : pch.data();
  const bool setupRead = setupFound && setupSize <= kSetupBuffer && setupSize >= kSetupNeeded;
  const bool pchFound = found(pchChoice);
  const bool pchRead = pchFound && pchChoice.size <= kPchBuffer && pchChoice.size >= kPchNeeded;
  // A "PchSetup" that is too short still reads successfully: 3 bytes give EFI_SUCCESS although
  // pchRead is false and 0xE34A must be left alone.
  const EFI_STATUS pchStatus = !pchFound                     ? EFI_NOT_FOUND
                               : pchChoice.size > kPchBuffer ? EFI_BUFFER_TOO_SMALL
                                                             : EFI_SUCCESS;

  std::vector<sim::TraceEntry> trace;
  std::vector<sim::ServiceCall> calls;
  EFI_STATUS status;
  if (mode <= 1) {
    sim::HostPei host(scenario);
    if (mode == 0) host.InstallVariablePpi();
    // Leaves only the callback's own accesses in the trace.
    host.Board().AccessTrace().Clear();
    status =
        OnVariableServicesReady(const_cast<EFI_PEI_SERVICES**>(host.Services()), nullptr, nullptr);
    trace = host.Board().AccessTrace().Entries();
    calls = host.Core().Calls();
  } else {
    scenario.pei.variablePpi =
        mode == 2 ? sim::VariablePpiWhen::BeforeEntry : sim::VariablePpiWhen::AfterEntry;
    const sim::RunResult r = sim::RunHost(scenario, &_ModuleEntryPoint);
    // The callback's status is optional, so it must be known to exist before it is dereferenced
    // below.
    REQUIRE(r.entryStatus == EFI_SUCCESS && r.callbackStatus, "boot: entry %08X, callback %s",
            r.entryStatus, r.callbackStatus ? "ran" : "did not run");
    status = *r.callbackStatus;
    trace = r.trace;
    calls = r.calls;
  }

  std::vector<sim::TraceEntry> ports;
  for (const sim::TraceEntry& e : trace) {
    if (e.space != sim::Space::Io) continue;
    // The Super I/O ports are excused only in a whole boot; a direct call that touches them fails
    // the next check.
    if (mode >= 2 && (e.address == hw::superio::kIndexPort || e.address == hw::superio::kDataPort))
      continue;
    REQUIRE(Listed(static_cast<uint16_t>(e.address)), "port %s is not listed",
            sim::FormatEntry(e).c_str());
    REQUIRE(
        e.op == sim::Op::Write || e.address == kCtlA || e.address == kCtlB || e.address == kE34A,
        "read of a data port: %s", sim::FormatEntry(e).c_str());
    ports.push_back(e);
  }

  std::vector<std::string> variableCalls;
  for (const sim::ServiceCall& c : calls)
    if (c.service == "GetVariable") variableCalls.push_back(c.detail);
  if (mode == 1) {
    REQUIRE(EFI_ERROR(status), "no PPI, but the callback returned %08X", status);
    REQUIRE(variableCalls.empty(), "no PPI, but GetVariable was called");
    REQUIRE(ports.empty(), "no PPI, but %zu port accesses", ports.size());
    return 0;
  }
  // Both reads are expected even when "Setup" is missing or unusable: a failed first read must not
  // skip the second.
  REQUIRE(
      variableCalls.size() == 2 && variableCalls[0] == "Setup" && variableCalls[1] == "PchSetup",
      "GetVariable calls: %zu", variableCalls.size());
  REQUIRE(status == pchStatus, "callback returned %08X, \"PchSetup\" read gave %08X", status,
          pchStatus);
  if (!setupRead) {
    REQUIRE(ports.empty(), "\"Setup\" not read (%u bytes), but %zu port accesses", setupSize,
            ports.size());
    return 0;
  }
  size_t at = 0;
  // The blocks depend on "Setup" alone, so they are expected even when the "PchSetup" read failed
  // and the callback returned an error.
  ExpectBlock(setupBytes + setupvar::kBlockOptions[0], kCtlA, ports, &at, "A");
  ExpectBlock(setupBytes + setupvar::kBlockOptions[1], kCtlB, ports, &at, "B");
  const uint8_t s = setupBytes[setupvar::kSetupOptionBit];
  const uint8_t p6 =
      pch.size() > setupvar::kPchSetupOptionBit ? pch[setupvar::kPchSetupOptionBit] : 0xFF;
  // One option other than 0 or 1 is enough to rule out any access to 0xE34A, even if the other is
  // valid.
  const bool binary = (s == 0 || s == 1) && (p6 == 0 || p6 == 1);
  if (pchRead && binary) {
    // The count is compared first, which keeps both indexes in range and rules out anything after
    // the final write.
    REQUIRE(at + 2 == ports.size() && ports[at].op == sim::Op::Read && ports[at].address == kE34A &&
                ports[at + 1].op == sim::Op::Write && ports[at + 1].address == kE34A,
            "0xE34A: %zu accesses after the blocks", ports.size() - at);
    using Bits = ctl::OptionBits;
    const Bits::Value read = Bits::FromRaw(static_cast<uint8_t>(ports[at].value));
    // Starts from a fresh value so that only the Kept bits carry over from the read. Both options
    // go in inverted: s = 0 and p6 = 1 give FromSetup 1 and FromPchSetup 0.
    Bits::Value want = Bits::Kept::Set(Bits::Value{}, Bits::Kept::Get(read));
    want = Bits::FromSetup::Set(want, s == 0 ? 1 : 0);
    want = Bits::FromPchSetup::Set(want, p6 == 0 ? 1 : 0);
    REQUIRE(ports[at + 1].value == want.Raw(), "0xE34A: read %02X, wrote %02X, want %02X",
            ports[at].value, ports[at + 1].value, want.Raw());
  } else {
    REQUIRE(at == ports.size(), "0xE34A touched (PchSetup read %d, options %u/%u)", pchRead, s, p6);
  }
  return 0;
}
