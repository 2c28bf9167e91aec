#include "FuzzBoardMutator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/BoardIo.h"
#include "cli/BoardFile.h"
#include "cli/Runner.h"
#include "sim/Registers.h"
#include "sim/SetupOptions.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzzboard {

namespace {

using json = nlohmann::json;
using Rng = std::minstd_rand;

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

// The number an object key or a string value names, hex or decimal;
// nullopt for other text.
std::optional<uint64_t> KeyNumber(const std::string& key) {
  if (key.empty() || !std::isdigit(static_cast<unsigned char>(key[0]))) return std::nullopt;
  const bool hex = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
  char* end = nullptr;
  const unsigned long long v = std::strtoull(key.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (*end != 0) return std::nullopt;
  return v;
}

// The member of `object` for the number `v`: the key already naming it, in
// whatever spelling, or a new key in hex (either case) or decimal.
json& Member(Rng& rng, json& object, uint64_t v) {
  for (auto& [key, value] : object.items())
    if (KeyNumber(key) == v) return value;
  char text[24];
  const char* format = OneIn(rng, 3) ? "%llu" : OneIn(rng, 2) ? "0x%llx" : "0x%llX";
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(v));
  return object[text];
}

// Now and then a value the reader refuses (a wrong kind, too wide), kept
// rare: such boards boot nothing.
json Value(Rng& rng, uint64_t v) {
  if (!OneIn(rng, 512)) return Number(rng, v);
  const json wrong[] = {json(-1), json(1.5), json("x"), json(nullptr), json(0x1FFFFFFFFull)};
  return wrong[Below(rng, std::size(wrong))];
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
// reader refuses a block that reaches the firmware's memory, from
// sim::kFirmwareMemoryBase up; such values are not drawn.
uint32_t Mchbar(Rng& rng) {
  constexpr uint32_t kDefault = 0xFED10001, kBlock = 0x8000, kLowRam = 0x80000000;
  if (OneIn(rng, 3)) return OneIn(rng, 2) ? kDefault : kDefault & ~1u;
  const uint32_t base = (Random32(rng) | kLowRam) & ~(kBlock - 1);
  if (uint64_t{base} + kBlock > sim::kFirmwareMemoryBase) return kDefault;
  return base | Below(rng, 2);
}

uint32_t GenericRange(Rng& rng) {
  const uint32_t known[] = {0, 0x00040069, 0x00FCE301, 0x001C02E1, 0x000C0A01, 0x003C02E1};
  if (OneIn(rng, 2)) return PickOf(rng, known);
  using Generic = hw::lpc::GenericRange;
  const uint32_t mask =
      Generic::Mask::Set(Generic::Value{}, Below(rng, Generic::Mask::kMax + 1)).Raw();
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

// Offsets the callback reads, and others, inside the variable.
uint32_t VariableOffset(Rng& rng, bool setup, uint32_t size) {
  namespace setupvar = sim::setupvar;
  uint32_t setupOptions[1 + setupvar::kBlockOptions.size() * setupvar::block::kBytes] = {
      setupvar::kSetupOptionBit};
  size_t n = 1;
  for (uint32_t first : setupvar::kBlockOptions)
    for (uint32_t i = 0; i < setupvar::block::kBytes; ++i) setupOptions[n++] = first + i;
  const uint32_t offset = OneIn(rng, 4) ? Below(rng, 0x1800)
                          : setup       ? PickOf(rng, setupOptions)
                                        : setupvar::kPchSetupOptionBit;
  return offset % size;
}

json& Section(json& doc, const char* name) {
  json& s = doc[name];
  if (!s.is_object()) s = json::object();
  return s;
}

// The number a board file value gives (an integer or a hex string).
std::optional<uint64_t> NumberOf(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_string()) return KeyNumber(v.get<std::string>());
  return std::nullopt;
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
  const uint64_t size = NumberOf(var.value("size", json()))
                            .value_or(setup ? kSetupVariableSize : kPchSetupVariableSize);
  json& set = var["set"];
  if (!set.is_object()) set = json::object();
  // Bytes set beyond a size that shrank go.
  for (auto it = set.begin(); it != set.end();) {
    const auto offset = KeyNumber(it.key());
    it = offset && *offset >= size ? set.erase(it) : std::next(it);
  }
  if (size == 0) return;
  for (uint32_t n = 1 + Below(rng, 4); n > 0; --n) {
    Member(rng, set, VariableOffset(rng, setup, static_cast<uint32_t>(size))) =
        Value(rng, Byte(rng));
  }
}

void MutateSuperIo(Rng& rng, json& doc) {
  constexpr uint32_t kFirstLdnReg = hw::superio::kFirstLdnReg;
  json& sio = Section(doc, "superIo");
  if (OneIn(rng, 2)) {
    const uint32_t reg =
        OneIn(rng, 2) ? hw::superio::ChipLevel::Offset() : Below(rng, kFirstLdnReg);
    Member(rng, sio, reg) = Value(rng, static_cast<uint8_t>(rng()));
    return;
  }
  json& ldns = sio["ldn"];
  if (!ldns.is_object()) ldns = json::object();
  json& regs = Member(rng, ldns, OneIn(rng, 2) ? 1 + 5 * Below(rng, 2) : Below(rng, 16));
  if (!regs.is_object()) regs = json::object();
  const uint32_t reg =
      OneIn(rng, 2) ? 0x30 + 0x30 * Below(rng, 3) : kFirstLdnReg + Below(rng, 0xD0);
  Member(rng, regs, reg) = Value(rng, static_cast<uint8_t>(rng()));
}

void MutateBoardController(Rng& rng, json& doc) {
  namespace ctl = hw::boardctl;
  uint32_t listed[ctl::BlockControl::kInstances * (1 + ctl::kBlockDataPorts) + 1];
  size_t n = 0;
  for (size_t b = 0; b < ctl::BlockControl::kInstances; ++b) {
    for (uint32_t i = 0; i <= ctl::kBlockDataPorts; ++i)
      listed[n++] = ctl::BlockControl::Offset(b) + i;
  }
  listed[n] = ctl::OptionBits::Offset();
  const uint32_t port =
      OneIn(rng, 4) ? ctl::kFirstPort + Below(rng, ctl::kPorts) : PickOf(rng, listed);
  Member(rng, Section(doc, "boardController"), port) = Value(rng, static_cast<uint8_t>(rng()));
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
      Member(rng, ranges, target) = value;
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
  switch (Below(rng, 4)) {
    case 0:
      Section(doc, "espi")["target" + std::to_string(1 + Below(rng, 3))] = OneIn(rng, 2);
      break;
    case 1: {
      const char* words[] = {"after-entry", "before-entry", "never"};
      doc["variablePpi"] = words[Below(rng, 3)];
      break;
    }
    case 2: {
      const std::vector<std::string> platforms = cli::BuiltPlatforms();
      doc["platform"] = platforms[Below(rng, static_cast<uint32_t>(platforms.size()))];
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

constexpr int kEditAttempts = 4;

bool Accepted(const uint8_t* data, size_t size) {
  try {
    cli::ParseBoardText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

size_t MutateBoardText(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Rng rng(seed);
  // Now and then bytes, for the reader's syntax errors.
  if (OneIn(rng, 64)) return LLVMFuzzerMutate(data, size, maxSize);
  // A board the reader refuses breeds no more: its edits start again from
  // the default board.
  json start = json::parse(data, data + size, nullptr, false);
  if (!start.is_object() || !Accepted(data, size)) start = json::object();
  // An edit the reader refuses (a value the board's platform fixes, a rare
  // wrong value) is tried again from the start, a few times.
  std::string text;
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    json doc = start;
    for (uint32_t n = 1 + Below(rng, 3); n > 0; --n) Mutate(rng, doc);
    text = doc.dump(OneIn(rng, 2) ? -1 : 1);
    if (Accepted(reinterpret_cast<const uint8_t*>(text.data()), text.size())) break;
  }
  if (text.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(text.begin(), text.end(), data);
  return text.size();
}

}  // namespace fuzzboard
