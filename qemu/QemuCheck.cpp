/*
 * Turns a boot report into a list of values QEMU should show, and checks QEMU's own output against
 * that list. Predict reads the report's trace and bridge state into a Prediction, and
 * MonitorCommands prints one read command for each value in it. ParseMonitor and PlaceInQemuTrace
 * bring QEMU's text into the same terms, and Compare joins the two sides. Address and width
 * together tie a value to its answer, so the unit asked for and the digits printed have to
 * correspond. A report with missing fields throws CheckError, while unrecognised lines in QEMU's
 * text are skipped.
 */
#include "QemuCheck.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "HexText.h"

namespace qemucheck {

using json = nlohmann::json;

namespace {

// The mask gives a function's base and its complement the register offset: 0xE00F8084 splits into
// 0xE00F8000 and 0x84.
constexpr uint32_t kFunctionMask = ~0xFFFu;  // a function's 4 KiB of the window
constexpr uint32_t kIoDecodeRanges = 0x80;
constexpr uint32_t kTarget0IoEnables = 0x82;
constexpr uint32_t kGenericRange0 = 0x84;
constexpr uint32_t kGenericRangeStride = 4;
// Exclusive end, after four range slots: 0x84 + 4 * 4 = 0x94.
constexpr uint32_t kLpcRegistersEnd = 0x94;  // 0x80..0x93 come from the report's state
// Compared as text with a trace entry's device, so the spelling must match the report's exactly.
constexpr const char* kLpcDevice = "00:1F.0";
constexpr const char* kPciConfig = "pciConfig";
constexpr uint32_t kBoardControllerFirst = 0xE300;
constexpr uint32_t kBoardControllerLast = 0xE3FF;
constexpr uint32_t kSuperIoIndex = 0x6E;

uint32_t Hex(const json& v, const std::string& where) {
  if (!v.is_string()) throw CheckError("report: " + where + " is not a hex string");
  const std::string s = v.get<std::string>();
  size_t used = 0;
  unsigned long n = 0;
  try {
    n = std::stoul(s, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  // An empty string leaves used equal to its size, 0, so the length test is what rejects it. Where
  // unsigned long has 64 bits, 0x100000000 parses, and the cast below would cut it to 0.
  if (used != s.size() || s.size() < 3 || n > 0xFFFFFFFFul)
    throw CheckError("report: " + where + ": \"" + s + "\" is not a 32-bit hex value");
  return static_cast<uint32_t>(n);
}

// The length of the run of hex digits at `at` in `s`.
size_t HexRun(std::string_view s, size_t at) {
  size_t n = 0;
  while (at + n < s.size() && std::isxdigit(static_cast<unsigned char>(s[at + n]))) ++n;
  return n;
}

// One monitor answer "<16 hex digits>: 0x<hex>" or "<16 hex digits>: Cannot
// access memory", the first one in the line.
struct MonitorAnswer {
  // Both views point into the searched line, which must outlive the answer.
  std::string_view address;
  std::optional<std::string_view> digits;  // none: the monitor could not read it
};
std::optional<MonitorAnswer> FindMonitorAnswer(std::string_view line) {
  constexpr size_t kAddressDigits = 16;
  constexpr std::string_view kSeparator = ": ", kValue = "0x", kNoAccess = "Cannot access memory";
  // Each position is tried as the start of the address, so text ahead of the answer, such as a
  // prompt, is passed over.
  for (size_t at = 0; at + kAddressDigits <= line.size(); ++at) {
    if (HexRun(line, at) < kAddressDigits) continue;
    std::string_view rest = line.substr(at + kAddressDigits);
    if (rest.substr(0, kSeparator.size()) != kSeparator) continue;
    rest.remove_prefix(kSeparator.size());
    const std::string_view address = line.substr(at, kAddressDigits);
    if (rest.substr(0, kNoAccess.size()) == kNoAccess) return MonitorAnswer{address, std::nullopt};
    if (rest.substr(0, kValue.size()) != kValue) continue;
    const size_t digits = HexRun(rest, kValue.size());
    if (digits > 0) return MonitorAnswer{address, rest.substr(kValue.size(), digits)};
  }
  return std::nullopt;
}

// The port of a QEMU trace line "memory_region_ops_write ... addr 0x<hex> ...":
// the hex digits of the line's last " addr 0x<hex> " after the event name.
std::optional<std::string_view> WrittenAddress(std::string_view line) {
  constexpr std::string_view kEvent = "memory_region_ops_write ", kAddr = " addr 0x";
  const size_t event = line.find(kEvent);
  if (event == std::string_view::npos) return std::nullopt;
  const size_t from = event + kEvent.size() - 1;  // the pattern's space may start " addr"
  // Goes back from the last match towards the event name and takes the first whose digits are
  // followed by a space. Digits that run to the end of the line do not count.
  for (size_t at = line.rfind(kAddr); at != std::string_view::npos && at >= from;
       at = at == 0 ? std::string_view::npos : line.rfind(kAddr, at - 1)) {
    const size_t digits = HexRun(line, at + kAddr.size());
    if (digits > 0 && at + kAddr.size() + digits < line.size() &&
        line[at + kAddr.size() + digits] == ' ')
      return line.substr(at + kAddr.size(), digits);
  }
  return std::nullopt;
}

// A value of a register `width` bytes wide, every digit shown.
std::string HexText(uint32_t value, unsigned width) { return biop::Hex(value, 2 * width); }

std::string RegisterName(const std::string& device, uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "%s 0x%02X", device.c_str(), address & ~kFunctionMask);
  return text;
}

// The result refers into object, which must outlive it. The contains test is needed because
// operator[] on a const json has undefined behaviour for a missing key.
const json& Field(const json& object, const char* key, const std::string& where) {
  if (!object.is_object() || !object.contains(key))
    throw CheckError("report: " + where + " has no \"" + key + "\"");
  return object[key];
}

// Registers 0x80..0x93 of the bridge whose function starts at `function`.
void AddLpcState(const json& lpc, uint32_t function, std::vector<Expected>* out) {
  out->push_back({RegisterName(kLpcDevice, kIoDecodeRanges), function + kIoDecodeRanges, 2,
                  Hex(Field(lpc, "ioDecodeRanges", "lpc"), "lpc.ioDecodeRanges")});
  // Element 0 belongs to target 0 and is read below, so an empty array has to be refused first.
  const json& enables = Field(lpc, "ioEnables", "lpc");
  if (!enables.is_array() || enables.empty())
    throw CheckError("report: lpc.ioEnables is not an array");
  out->push_back({RegisterName(kLpcDevice, kTarget0IoEnables), function + kTarget0IoEnables, 2,
                  Hex(enables[0], "lpc.ioEnables[0]")});
  for (const json& g : Field(lpc, "genericRanges", "lpc")) {
    if (Field(g, "target", "lpc.genericRanges[]") != 0) continue;
    const json& slot = Field(g, "slot", "lpc.genericRanges[]");
    // The limit keeps reg inside the bridge state: slot 3 gives 0x84 + 4 * 3 = 0x90, whose four
    // bytes end at 0x93.
    if (!slot.is_number_integer() || slot.get<int64_t>() < 0 || slot.get<int64_t>() > 3)
      throw CheckError("report: lpc.genericRanges[].slot is not a slot 0..3");
    const uint32_t reg = kGenericRange0 + kGenericRangeStride * slot.get<uint32_t>();
    out->push_back({RegisterName(kLpcDevice, reg), function + reg, 4,
                    Hex(Field(g, "value", "lpc.genericRanges[]"), "lpc.genericRanges[].value")});
  }
}

struct Access {
  bool io, write, config;
  uint32_t address;
  unsigned width;
  uint32_t value;
  std::string device;
};

// Keeps the order and length of the trace, so an index in the result is a position in time that
// Predict can compare.
std::vector<Access> Accesses(const json& trace) {
  if (!trace.is_array()) throw CheckError("report: \"trace\" is not an array");
  std::vector<Access> out;
  for (size_t i = 0; i < trace.size(); ++i) {
    const json& e = trace[i];
    const std::string where = "trace[" + std::to_string(i) + "]";
    Access a;
    // A json value of another type compares unequal to the string and does not throw, so an
    // unknown space counts as memory.
    a.io = Field(e, "space", where) == "io";
    a.write = Field(e, "op", where) == "write";
    a.config = Field(e, "region", where) == kPciConfig;
    a.address = Hex(Field(e, "address", where), where + ".address");
    const json& width = Field(e, "width", where);
    if (width != 1 && width != 2 && width != 4)
      throw CheckError("report: " + where + ".width is not 1, 2 or 4");
    a.width = width.get<unsigned>();
    a.value = Hex(Field(e, "value", where), where + ".value");
    // Unlike the other fields, the device may be missing, so it is read with a default and not
    // through Field.
    a.device = e.value("device", "");
    out.push_back(a);
  }
  return out;
}

// The ranges are half open: 4 bytes at 0x84 overlap 2 bytes at 0x86, but not 2 bytes at 0x88,
// since 0x88 < 0x84 + 4 is false.
bool Overlaps(uint32_t a, unsigned aWidth, uint32_t b, unsigned bWidth) {
  return a < b + bWidth && b < a + aWidth;
}

// Values in first-seen order, the last one of each (address, width) kept.
void KeepLast(const Expected& e, std::vector<Expected>* out) {
  // A 1-byte and a 4-byte access at one address stay separate entries. A repeat changes the value
  // alone; the entry keeps its place and its text.
  for (Expected& have : *out) {
    if (have.address == e.address && have.width == e.width) {
      have.value = e.value;
      return;
    }
  }
  out->push_back(e);
}

// The arguments are the positions of the first write of each kind. Board 12 with script 40, or
// with no script write at all, is BeforeScript; board 50 with script 40 is AfterScript.
CallbackPlace PlaceOf(std::optional<size_t> board, std::optional<size_t> script) {
  if (!board) return CallbackPlace::None;
  return (!script || *board < *script) ? CallbackPlace::BeforeScript : CallbackPlace::AfterScript;
}

bool IsBoardControllerPort(uint32_t port) {
  return port >= kBoardControllerFirst && port <= kBoardControllerLast;
}

}  // namespace

std::string PlaceName(CallbackPlace place) {
  switch (place) {
    case CallbackPlace::BeforeScript:
      return "before the Super I/O script (inside NotifyPpi)";
    case CallbackPlace::AfterScript:
      return "after the Super I/O script (after the entry returned)";
    default:
      return "no board controller write";
  }
}

// Goes over the trace to find the bridge's base, then to sort the accesses, then to drop reads of
// registers that were also written. In values the bridge state comes first, then the reads in
// first-seen order.
Prediction Predict(const json& report) {
  const std::vector<Access> trace = Accesses(Field(report, "trace", "the report"));
  std::optional<uint32_t> lpc;
  for (const Access& a : trace) {
    if (a.config && a.device == kLpcDevice) {
      // One access is enough, as the bridge's registers share the upper 20 bits: 0xE00F80DC gives
      // 0xE00F8000.
      lpc = a.address & kFunctionMask;
      break;
    }
  }
  if (!lpc) throw CheckError("report: the trace has no access to the LPC/eSPI bridge 00:1F.0");

  Prediction p;
  AddLpcState(Field(report, "lpc", "the report"), *lpc, &p.values);
  // The report's state already covers this block. A read made there before a later write would add
  // a second, outdated prediction.
  const auto inLpcState = [&](uint32_t address, unsigned width) {
    return Overlaps(address, width, *lpc + kIoDecodeRanges, kLpcRegistersEnd - kIoDecodeRanges);
  };
  std::vector<Expected> readOnly;
  std::optional<size_t> board, script;
  for (size_t i = 0; i < trace.size(); ++i) {
    const Access& a = trace[i];
    if (a.io) {
      if (a.write && IsBoardControllerPort(a.address) && !board) board = i;
      if (a.write && a.address == kSuperIoIndex && !script) script = i;
    } else if (!a.config && a.write) {
      char what[32];
      std::snprintf(what, sizeof what, "memory 0x%08X", a.address);
      // No monitor command is made for such a store; its presence alone makes Compare fail.
      KeepLast({what, a.address, a.width, a.value}, &p.strayStores);
    } else if (a.config && !a.write && !inLpcState(a.address, a.width)) {
      KeepLast({RegisterName(a.device, a.address), a.address, a.width, a.value}, &readOnly);
    }
  }
  // A register the module also wrote is not known from its reads.
  for (const Expected& r : readOnly) {
    bool written = false;
    for (const Access& a : trace) {
      // Overlap decides, not equality: a 1-byte write at 0x85 also changes what a 4-byte read at
      // 0x84 returns.
      written |= a.config && a.write && Overlaps(a.address, a.width, r.address, r.width);
    }
    if (!written) p.values.push_back(r);
  }
  p.callback = PlaceOf(board, script);
  return p;
}

std::string MonitorCommands(const Prediction& prediction) {
  std::string out;
  for (const Expected& e : prediction.values) {
    // The letters ask xp for 1, 2 or 4 bytes. They also set how many digits QEMU prints, from
    // which ParseMonitor gets the width back.
    const char unit = e.width == 1 ? 'b' : e.width == 2 ? 'h' : 'w';
    char line[48];
    std::snprintf(line, sizeof line, "xp /1%cx 0x%08x\n", unit, e.address);
    out += line;
  }
  return out;
}

MonitorValues ParseMonitor(const std::string& text) {
  MonitorValues out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<MonitorAnswer> answer = FindMonitorAnswer(line);
    if (!answer) continue;
    const uint64_t address = std::stoull(std::string(answer->address), nullptr, 16);
    // Predicted addresses have 32 bits; the casts below would cut a larger one down to an address
    // nobody asked about.
    if (address > 0xFFFFFFFFull) continue;
    if (!answer->digits) {
      // The error text does not tell which width was asked for, so the entry goes under width 0,
      // where Compare looks when the exact key is missing.
      out[{static_cast<uint32_t>(address), 0}] = std::nullopt;
      continue;
    }
    const std::string digits(*answer->digits);
    // Keeps the number within 32 bits for the cast. Two zero-padded digits make one byte, so
    // 0x0041 is stored with width 2 and 0x00000041 with width 4.
    if (digits.size() > 8) continue;
    out[{static_cast<uint32_t>(address), static_cast<unsigned>(digits.size() / 2)}] =
        static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  }
  return out;
}

CallbackPlace PlaceInQemuTrace(const std::string& trace) {
  std::optional<size_t> board, script;
  std::istringstream lines(trace);
  size_t index = 0;
  // The index counts skipped lines too, which does no harm because only the order of the two
  // positions is used.
  for (std::string line; std::getline(lines, line); ++index) {
    const std::optional<std::string_view> written = WrittenAddress(line);
    if (!written || written->size() > 8) continue;
    const uint32_t port = static_cast<uint32_t>(std::stoul(std::string(*written), nullptr, 16));
    if (IsBoardControllerPort(port) && !board) board = index;
    if (port == kSuperIoIndex && !script) script = index;
  }
  return PlaceOf(board, script);
}

// The reports are taken by value, so erasing cost does not touch the caller's objects.
std::string ReportDifference(json host, json emulated) {
  host.erase("cost");
  emulated.erase("cost");
  // The diff is a JSON Patch that would turn host into emulated; the path of its first operation
  // is the place reported.
  const json patch = json::diff(host, emulated);
  if (patch.empty()) return "";
  const std::string path = patch[0]["path"].get<std::string>();
  const json::json_pointer at(path);
  // A path may be missing from one report, and operator[] with a pointer would create it there as
  // null, so contains is asked first.
  const std::string inHost = host.contains(at) ? host[at].dump() : "nothing";
  const std::string inEmulated = emulated.contains(at) ? emulated[at].dump() : "nothing";
  return "the host build and the emulated image disagree at " + path + ": " + inHost + " and " +
         inEmulated;
}

Outcome Compare(const Prediction& prediction, const MonitorValues& monitor,
                CallbackPlace observed) {
  Outcome out{true, ""};
  char line[160];
  // Does not stop at a mismatch, so the text covers each predicted value.
  for (const Expected& e : prediction.values) {
    const std::string want = HexText(e.value, e.width);
    std::string got;
    bool ok = false;
    const auto it = monitor.find({e.address, e.width});
    if (it != monitor.end() && it->second) {
      got = HexText(*it->second, e.width);
      ok = *it->second == e.value;
    } else if (it != monitor.end() || monitor.count({e.address, 0}) != 0) {
      got = "unreadable";
    } else {
      got = "no answer";
    }
    out.passed &= ok;
    std::snprintf(line, sizeof line, "  %-20s %-12s (%s) %s\n", e.what.c_str(), got.c_str(),
                  want.c_str(), ok ? "ok" : "MISMATCH");
    out.text += line;
  }
  // Stores outside the configuration window, against the empty list.
  for (const Expected& e : prediction.strayStores) {
    out.passed = false;
    std::snprintf(line, sizeof line,
                  "  %-20s %-12s (no store) MISMATCH: the machine decodes nothing there\n",
                  e.what.c_str(), HexText(e.value, e.width).c_str());
    out.text += line;
  }
  if (prediction.strayStores.empty())
    out.text += "  stores outside the configuration window: none (none) ok\n";
  // None on both sides is agreement too.
  const bool placeOk = observed == prediction.callback;
  out.passed &= placeOk;
  out.text += "  callback: " + PlaceName(observed) + " (" + PlaceName(prediction.callback) + ") " +
              (placeOk ? "ok" : "MISMATCH") + "\n";
  return out;
}

}  // namespace qemucheck
