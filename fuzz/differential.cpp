// The host build against the TE image under the emulator, on board files.
// An input is the text of a board file; the custom mutator edits it as a
// board file (pch, eSPI targets, initial LPC/eSPI registers, variable sizes
// and contents, when the variable PPI comes, CreateHob failing, Super I/O and
// board controller registers), now and then as plain bytes. The seeds are
// the example boards (fuzz/corpus/differential is boards/). Properties:
//   - the reader either accepts the text or throws a BoardFileError whose
//     message is one line without control bytes; it throws nothing else;
//   - an accepted board runs in both builds, in-process, and the two reports
//     (JSON, with the ordered trace) are identical apart from "cost", as are
//     the PEI core calls.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <random>
#include <string>

#include "FuzzSupport.h"
#include "board/BoardIo.h"
#include "cli/BoardFile.h"
#include "cli/Report.h"
#include "emu/Emu.h"
#include "sim/Registers.h"
#include "sim/SetupOptions.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using json = nlohmann::json;
using Rng = std::minstd_rand;

// ---- The board file as the mutator writes it ----

uint32_t Below(Rng& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }
bool OneIn(Rng& rng, uint32_t n) { return Below(rng, n) == 0; }

template <size_t N>
uint32_t PickOf(Rng& rng, const uint32_t (&values)[N]) {
  return values[Below(rng, N)];
}

uint32_t Random32(Rng& rng) {
  return static_cast<uint32_t>(rng()) ^ (static_cast<uint32_t>(rng()) << 16);
}

// A number as the board file may give it: an integer or a hex string.
json Number(Rng& rng, uint64_t v) {
  if (OneIn(rng, 2)) return v;
  char text[24];
  std::snprintf(text, sizeof text, OneIn(rng, 4) ? "0x%llx" : "0x%llX",
                static_cast<unsigned long long>(v));
  return text;
}

// An object key naming a number, in hex (either case) or decimal.
std::string KeyText(Rng& rng, uint64_t v) {
  char text[24];
  const char* format = OneIn(rng, 3) ? "%llu" : OneIn(rng, 2) ? "0x%llx" : "0x%llX";
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(v));
  return text;
}

// A value of the wrong kind, now and then, for the reader's refusals.
bool Wrong(Rng& rng, json* out) {
  if (!OneIn(rng, 48)) return false;
  const json wrong[] = {json(-1),      json(1.5),     json(true),     json("x"),
                        json(nullptr), json::array(), json::object(), json(0x1FFFFFFFFull)};
  *out = wrong[Below(rng, std::size(wrong))];
  return true;
}

json Value(Rng& rng, uint64_t v) {
  json out;
  return Wrong(rng, &out) ? out : Number(rng, v);
}

uint8_t Byte(Rng& rng) {
  // Option bytes are mostly small: 0..4 are the values the callback tells apart.
  return OneIn(rng, 3) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(Below(rng, 5));
}

uint32_t DeviceId(Rng& rng) {
  const uint32_t ids[] = {0x7E00, 0xAE00, 0xAE05, 0xAE1F, 0xAE20, 0xB700, 0xB71F, 0xB720};
  return OneIn(rng, 4) ? Random32(rng) & 0xFFFF : PickOf(rng, ids);
}

// MCHBAR as register 0x48 reads, enabled or not, its base 32 KiB-aligned as
// the hardware places it (with a base off a dword boundary the mirror dwords
// are unaligned, which the emulator cannot show as the guest made them). The
// emulator refuses a block that falls on its RAM: the PEI core's memory,
// which it puts in the low 2 GiB, and the stack, its entry points and the
// image, from emu::kStackBase up; such values are not drawn. The
// configuration and sideband windows are, and both builds refuse those alike.
uint32_t Mchbar(Rng& rng) {
  constexpr uint32_t kDefault = 0xFED10001, kBlock = 0x8000, kLowRam = 0x80000000;
  if (OneIn(rng, 3)) return OneIn(rng, 2) ? kDefault : kDefault & ~1u;
  const uint32_t base = (Random32(rng) | kLowRam) & ~(kBlock - 1);
  if (uint64_t{base} + kBlock > emu::kStackBase) return kDefault;
  return base | Below(rng, 2);
}

uint32_t GenericRange(Rng& rng) {
  const uint32_t known[] = {0, 0x00040069, 0x00FCE301, 0x001C02E1, 0x000C0A01, 0x003C02E1};
  if (OneIn(rng, 2)) return PickOf(rng, known);
  using Generic = hw::lpc::GenericRange;
  const uint32_t mask = Generic::Mask::Set(0, Below(rng, Generic::Mask::kMax + 1));
  const uint32_t base = Random32(rng) & Generic::kBaseAddressMask;
  return mask | base | Below(rng, 2);
}

uint32_t VariableSize(Rng& rng, bool setup) {
  // Around the last byte the callback reads and around the buffer it reads into.
  namespace setupvar = sim::setupvar;
  constexpr uint32_t kSetupNeeded = setupvar::kBlockOptions[1] + setupvar::block::kBytes;
  constexpr uint32_t kPchNeeded = setupvar::kPchSetupOptionBit + 1;
  const uint32_t setupSizes[] = {0,
                                 1,
                                 setupvar::kSetupOptionBit,
                                 setupvar::kSetupOptionBit + 1,
                                 kSetupNeeded - 1,
                                 kSetupNeeded,
                                 sim::kSetupVariableSize - 1,
                                 sim::kSetupVariableSize,
                                 sim::kSetupVariableSize + 1};
  const uint32_t pchSizes[] = {0,
                               1,
                               kPchNeeded - 1,
                               kPchNeeded,
                               sim::kPchSetupVariableSize - 1,
                               sim::kPchSetupVariableSize,
                               sim::kPchSetupVariableSize + 1};
  if (OneIn(rng, 4)) return Below(rng, 0x2000);
  return setup ? PickOf(rng, setupSizes) : PickOf(rng, pchSizes);
}

// Offsets the callback reads, and others.
uint32_t VariableOffset(Rng& rng, bool setup, uint32_t size) {
  namespace setupvar = sim::setupvar;
  uint32_t setupOptions[1 + setupvar::kBlockOptions.size() * setupvar::block::kBytes] = {
      setupvar::kSetupOptionBit};
  size_t n = 1;
  for (uint32_t first : setupvar::kBlockOptions)
    for (uint32_t i = 0; i < setupvar::block::kBytes; ++i) setupOptions[n++] = first + i;
  uint32_t offset = OneIn(rng, 4) || size == 0 ? Below(rng, 0x1800)
                    : setup                    ? PickOf(rng, setupOptions)
                                               : setupvar::kPchSetupOptionBit;
  if (size != 0 && !OneIn(rng, 16)) offset %= size;  // now and then past the end
  return offset;
}

json& Section(json& doc, const char* name) {
  json& s = doc[name];
  if (!s.is_object()) s = json::object();
  return s;
}

void MutateVariable(Rng& rng, json& doc) {
  const bool setup = OneIn(rng, 2);
  json& var = Section(doc, "variables")[setup ? "Setup" : "PchSetup"];
  if (OneIn(rng, 8)) {
    var = nullptr;  // the variable does not exist
    return;
  }
  if (!var.is_object()) var = json::object();
  if (OneIn(rng, 3)) var["size"] = Value(rng, VariableSize(rng, setup));
  const uint32_t size = var.contains("size") && var["size"].is_number_unsigned()
                            ? var["size"].get<uint32_t>()
                            : (setup ? kSetupVariableSize : kPchSetupVariableSize);
  json& set = var["set"];
  if (!set.is_object()) set = json::object();
  for (uint32_t n = 1 + Below(rng, 4); n > 0; --n)
    set[KeyText(rng, VariableOffset(rng, setup, size))] = Value(rng, Byte(rng));
}

void MutateSuperIo(Rng& rng, json& doc) {
  constexpr uint32_t kFirstLdnReg = hw::superio::kFirstLdnReg;
  json& sio = Section(doc, "superIo");
  if (OneIn(rng, 2)) {
    const uint32_t reg =
        OneIn(rng, 2) ? hw::superio::kChipLevelReg : Below(rng, kFirstLdnReg + 1);  // 0x30: refused
    sio[KeyText(rng, reg)] = Value(rng, static_cast<uint8_t>(rng()));
    return;
  }
  json& ldns = sio["ldn"];
  if (!ldns.is_object()) ldns = json::object();
  json& regs = ldns[KeyText(rng, OneIn(rng, 2) ? 1 + 5 * Below(rng, 2) : Below(rng, 16))];
  if (!regs.is_object()) regs = json::object();
  const uint32_t reg =
      OneIn(rng, 2) ? 0x30 + 0x30 * Below(rng, 3) : kFirstLdnReg + Below(rng, 0xD0);
  regs[KeyText(rng, reg)] = Value(rng, static_cast<uint8_t>(rng()));
}

void MutateBoardController(Rng& rng, json& doc) {
  namespace ctl = hw::boardctl;
  uint32_t listed[ctl::BlockControl::kInstances * (1 + ctl::kBlockDataPorts) + 1];
  size_t n = 0;
  for (size_t b = 0; b < ctl::BlockControl::kInstances; ++b)
    for (uint32_t i = 0; i <= ctl::kBlockDataPorts; ++i)
      listed[n++] = ctl::BlockControl::Offset(b) + i;
  listed[n] = ctl::OptionBits::Offset();
  // Now and then a port near or outside the block's ends.
  const uint32_t port =
      OneIn(rng, 4) ? ctl::kFirstPort - 0x10 + Below(rng, ctl::kPorts + 0x20) : PickOf(rng, listed);
  Section(doc, "boardController")[KeyText(rng, port)] = Value(rng, static_cast<uint8_t>(rng()));
}

void MutateLpc(Rng& rng, json& doc) {
  json& lpc = Section(doc, "lpc");
  switch (Below(rng, 3)) {
    case 0:
      lpc["ioDecodeRanges"] = Value(rng, Random32(rng) & 0xFFFF);
      break;
    case 1: {
      json enables = json::array();
      for (int i = 0; i < 4; ++i)
        enables.push_back(Number(rng, Random32(rng) & Random32(rng) & 0xFFFF));
      lpc["ioEnables"] = enables;
      break;
    }
    default: {
      json& ranges = lpc["genericRanges"];
      if (!ranges.is_object()) ranges = json::object();
      const uint32_t target = Below(rng, 4);
      json value = Value(rng, GenericRange(rng));
      if (target == 0) {
        value = json::array();
        for (int i = 0; i < 4; ++i) value.push_back(Number(rng, GenericRange(rng)));
      }
      ranges[KeyText(rng, target)] = value;
    }
  }
}

void MutatePch(Rng& rng, json& doc) {
  json& pch = Section(doc, "pch");
  switch (Below(rng, 4)) {
    case 0:
      pch["lpcDeviceId"] = Value(rng, DeviceId(rng));
      break;
    case 1: {
      const uint32_t kinds[] = {0, 4, 5};
      pch["socKind"] = Value(rng, OneIn(rng, 4) ? rng() & 0xFF : PickOf(rng, kinds));
      break;
    }
    case 2:
      pch["mchbar"] = Value(rng, Mchbar(rng));
      break;
    default:
      pch["secondaryBusByte"] = Value(rng, static_cast<uint8_t>(rng()));
  }
}

void MutateRest(Rng& rng, json& doc) {
  switch (Below(rng, 3)) {
    case 0:
      Section(doc, "espi")["target" + std::to_string(1 + Below(rng, 3))] = OneIn(rng, 2);
      break;
    case 1: {
      const char* words[] = {"after-entry", "before-entry", "never", "later"};
      doc["variablePpi"] = words[Below(rng, OneIn(rng, 16) ? 4 : 3)];
      break;
    }
    default:
      doc["createHobFails"] = OneIn(rng, 4);
  }
}

// Takes one key out, at the top or one level down.
void Remove(Rng& rng, json& doc) {
  if (doc.empty()) return;
  auto it = std::next(doc.begin(), Below(rng, static_cast<uint32_t>(doc.size())));
  if (it->is_object() && !it->empty() && OneIn(rng, 2)) {
    it->erase(std::next(it->begin(), Below(rng, static_cast<uint32_t>(it->size()))));
  } else {
    doc.erase(it);
  }
}

void Mutate(Rng& rng, json& doc) {
  switch (Below(rng, 8)) {
    case 0:
      return MutatePch(rng, doc);
    case 1:
      return MutateLpc(rng, doc);
    case 2:
    case 3:
      return MutateVariable(rng, doc);
    case 4:
      return MutateSuperIo(rng, doc);
    case 5:
      return MutateBoardController(rng, doc);
    case 6:
      return MutateRest(rng, doc);
    default:
      return Remove(rng, doc);
  }
}

// ---- The two runs ----

const emu::TeImage& Image() {
  static const emu::TeImage image = emu::LoadTeImage(BIOP_TE_IMAGE);
  return image;
}

std::string Calls(const std::vector<sim::ServiceCall>& calls) {
  std::string text;
  for (const sim::ServiceCall& c : calls) {
    char status[16];
    std::snprintf(status, sizeof status, "%08X", c.status);
    text += c.service + "(" + c.detail + ")=" + status + " ";
  }
  return text;
}

// The report without "cost", which only the emulator fills in full.
nlohmann::ordered_json Report(const sim::RunResult& result, bool emulated) {
  cli::RunInfo info;
  info.emulated = emulated;
  nlohmann::ordered_json report = cli::ReportJson(result, info, true);
  report.erase("cost");
  return report;
}

// The first key whose value differs, with both values.
std::string FirstDifference(const nlohmann::ordered_json& host,
                            const nlohmann::ordered_json& emulated) {
  for (const auto& [key, value] : host.items()) {
    if (!emulated.contains(key)) return key + ": missing in the emulated report";
    if (emulated[key] != value) {
      std::string h = value.dump(), e = emulated[key].dump();
      const size_t at = std::mismatch(h.begin(), h.end(), e.begin(), e.end()).first - h.begin();
      const size_t from = at > 120 ? at - 120 : 0;
      return key + ":\n    host:     ..." + h.substr(from, 240) + "\n    emulated: ..." +
             e.substr(from, 240);
    }
  }
  return "the emulated report has more keys";
}

bool OneLine(const std::string& message) {
  return std::none_of(message.begin(), message.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  Rng rng(seed);
  json doc = json::parse(data, data + size, nullptr, false);
  // Now and then bytes, for the reader's syntax errors.
  if (OneIn(rng, 16) || (!doc.is_object() && OneIn(rng, 2)))
    return LLVMFuzzerMutate(data, size, maxSize);
  if (!doc.is_object()) doc = json::object();
  for (uint32_t n = 1 + Below(rng, 3); n > 0; --n) Mutate(rng, doc);
  const std::string text = doc.dump(OneIn(rng, 2) ? -1 : 1);
  if (text.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(text.begin(), text.end(), data);
  return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  try {
    scenario = cli::ParseBoardText(text, "fuzz.json");
  } catch (const cli::BoardFileError& e) {
    REQUIRE(OneLine(e.what()), "the message is not one line: %s", e.what());
    return 0;
  } catch (const std::exception& e) {
    REQUIRE(false, "the reader threw something other than a BoardFileError: %s", e.what());
  }

  const sim::RunResult host = sim::RunHost(scenario, &_ModuleEntryPoint);
  emu::EmuOptions options;
  options.image = Image();
  const emu::EmuOutcome emulated = emu::TryRunEmu(scenario, options);
  REQUIRE(emulated.result.has_value(), "the host build ran, the emulated image failed: %s\n%s",
          emulated.error.c_str(), text.c_str());

  const auto hostReport = Report(host, false), emulatedReport = Report(*emulated.result, true);
  REQUIRE(hostReport == emulatedReport, "the reports differ in %s\n  board: %s",
          FirstDifference(hostReport, emulatedReport).c_str(), text.c_str());
  const std::string hostCalls = Calls(host.calls), emulatedCalls = Calls(emulated.result->calls);
  REQUIRE(hostCalls == emulatedCalls, "PEI core calls differ\n  host:     %s\n  emulated: %s",
          hostCalls.c_str(), emulatedCalls.c_str());
  return 0;
}
