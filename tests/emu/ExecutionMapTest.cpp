// The emulator's execution map: what it calls a conditional branch, that
// it adds up over boots and refuses another image, and, on the real image,
// that a planted branch known never to go one way shows exactly that
// direction as missed, on that branch's own source line.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "DiffSupport.h"
#include "emu/Emu.h"
#include "emu/ExecutionMap.h"

namespace {

emu::ExecutionMap MapOf(const sim::Scenario& scenario, const emu::EmuOptions& base) {
  emu::ExecutionMap map;
  emu::EmuOptions options = base;
  options.map = &map;
  (void)emu::RunEmu(scenario, options);
  return map;
}

TEST(ExecutionMap, ConditionalBranchesByTheirBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    bool branch;
  } kCases[] = {
      {{0x74, 0x10}, true},              // je short
      {{0x7F, 0xF0}, true},              // jg short
      {{0x0F, 0x85, 1, 0, 0, 0}, true},  // jne near
      {{0x0F, 0x8F, 1, 0, 0, 0}, true},  // jg near
      {{0x3E, 0x74, 0x02}, true},        // hinted je
      {{0x66, 0x0F, 0x84, 1, 0}, true},  // je near, 16-bit operand
      {{0xE3, 0x05}, true},              // jecxz
      {{0xE2, 0xFE}, true},              // loop
      {{0xEB, 0x05}, false},             // jmp short
      {{0xE9, 1, 0, 0, 0}, false},       // jmp near
      {{0xE8, 1, 0, 0, 0}, false},       // call
      {{0x0F, 0x90, 0xC0}, false},       // seto: 0F 90 is past the jcc row
      {{0x0F, 0x7F, 0xC0}, false},       // below the jcc row
      {{0x0F}, false},                   // cut short
      {{0x66, 0x66}, false},             // prefixes alone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(emu::IsConditionalBranch(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
              c.branch);
  }
}

// Two boots on one map count twice what one boot counts, everywhere; a map
// of one image is refused by an engine of another.
TEST(ExecutionMap, AddsUpOverBootsAndRefusesAnotherImage) {
  emu::EmuOptions options;
  options.imagePath = difftest::ImagePath();
  const emu::ExecutionMap once = MapOf({}, options);
  emu::ExecutionMap twice;
  options.map = &twice;
  (void)emu::RunEmu({}, options);
  (void)emu::RunEmu({}, options);
  ASSERT_EQ(once.executed.size(), twice.executed.size());
  uint64_t executed = 0;
  for (size_t i = 0; i < once.executed.size(); ++i) {
    ASSERT_EQ(twice.executed[i], 2 * once.executed[i]) << i;
    ASSERT_EQ(twice.taken[i], 2 * once.taken[i]) << i;
    ASSERT_EQ(twice.notTaken[i], 2 * once.notTaken[i]) << i;
    executed += once.executed[i];
  }
  emu::EmuOptions unmapped;
  unmapped.imagePath = difftest::ImagePath();
  EXPECT_EQ(executed, emu::RunEmu({}, unmapped).instructions);

  emu::ExecutionMap other = once;
  other.executed.pop_back();
  options.map = &other;
  EXPECT_THROW((void)emu::RunEmu({}, options), emu::EmuError);
}

// The innermost source line of `address` in the twin, as llvm-symbolizer
// reads its line tables: a reading of them other than the instruction list's.
uint32_t SymbolizedLine(const std::string& twin, uint32_t address) {
  char command[512];
  std::snprintf(command, sizeof command, "llvm-symbolizer --obj=%s 0x%X 2>/dev/null", twin.c_str(),
                address);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
  if (!pipe) return 0;
  char text[1024];
  std::string out;
  while (fgets(text, sizeof text, pipe.get())) out += text;
  // Function name, then FILE:LINE:COLUMN.
  std::istringstream lines(out);
  std::string function, location;
  std::getline(lines, function);
  std::getline(lines, location);
  const size_t column = location.rfind(':');
  const size_t line = location.rfind(':', column - 1);
  if (column == std::string::npos || line == std::string::npos) return 0;
  return static_cast<uint32_t>(std::stoul(location.substr(line + 1, column - line - 1)));
}

// The lcov records of a trace, one string each.
std::vector<std::string> Records(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A short jmp of the default boot becomes a jno to the same place: the flags
// there have OF clear, so the boot runs exactly as before and the new branch
// always jumps. The map must show its "went on" direction alone as missed
// and change nothing else; the lcov record names that branch's line.
TEST(ExecutionMap, PlantedBranchShowsItsMissedDirectionOnItsLine) {
  const std::string image = difftest::ImagePath();
  const std::vector<emu::MappedInstruction> list = emu::ReadLineMap(emu::LineMapPath(image));
  emu::EmuOptions options;
  options.imagePath = image;
  const sim::RunResult plain = emu::RunEmu({}, options);
  const emu::ExecutionMap before = MapOf({}, options);
  const std::string beforeTrace = emu::LcovTrace(before, list, "t");

  bool planted = false;
  for (size_t k = 0; k < list.size() && !planted; ++k) {
    const emu::MappedInstruction& j = list[k];
    const uint32_t at = j.address - before.start;
    if (j.size != 2 || j.text.rfind("jmp", 0) != 0 || j.line == 0 || before.executed[at] == 0)
      continue;
    emu::EmuOptions patched = options;
    patched.patches = {{j.address, {0x71}}};  // jno, same displacement
    const sim::RunResult run = emu::RunEmu({}, patched);
    if (run.trace != plain.trace) continue;  // OF was set here: not a plant that changes nothing
    const emu::ExecutionMap after = MapOf({}, patched);
    SCOPED_TRACE(j.text + " at " + std::to_string(j.address));
    planted = true;

    EXPECT_EQ(after.taken[at], before.executed[at]);
    EXPECT_EQ(after.notTaken[at], 0u);
    for (size_t i = 0; i < before.executed.size(); ++i) {
      ASSERT_EQ(after.executed[i], before.executed[i]) << i;
      if (i == at) continue;
      ASSERT_EQ(after.taken[i], before.taken[i]) << i;
      ASSERT_EQ(after.notTaken[i], before.notTaken[i]) << i;
    }

    // The patched image's list: the same, with that instruction a branch.
    std::vector<emu::MappedInstruction> patchedList = list;
    patchedList[k].branch = true;
    const std::vector<std::string> was = Records(beforeTrace);
    const std::vector<std::string> now = Records(emu::LcovTrace(after, patchedList, "t"));
    std::vector<std::string> added;
    for (const std::string& r : now) {
      if (std::find(was.begin(), was.end(), r) == was.end()) added.push_back(r);
    }
    // The new branch's two records, and its file's branch totals.
    std::vector<std::string> brda;
    for (const std::string& r : added) {
      if (r.rfind("BRDA:", 0) == 0) brda.push_back(r);
    }
    ASSERT_EQ(brda.size(), 2u) << testing::PrintToString(added);
    unsigned line = 0, block = 0, branch = 0;
    unsigned long long count = 0;
    ASSERT_EQ(std::sscanf(brda[1].c_str(), "BRDA:%u,%u,%u,%llu", &line, &block, &branch, &count),
              4);
    EXPECT_EQ(branch, 1u);
    EXPECT_EQ(count, 0u) << brda[1];
    EXPECT_EQ(brda[0], "BRDA:" + std::to_string(line) + "," + std::to_string(block) + ",0," +
                           std::to_string(before.executed[at]));
    EXPECT_EQ(line, j.line);
    const std::string twin = image.substr(0, image.rfind('/')) + "/twin/BoardIoPei.efi";
    EXPECT_EQ(line, SymbolizedLine(twin, j.address));
  }
  EXPECT_TRUE(planted) << "no short jmp of the default boot keeps the boot unchanged as a jno";
}

}  // namespace
