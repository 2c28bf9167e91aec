// The board-file reader: every bad input gets one line naming the file, the
// key and the reason, and exit code 2; a good file sets exactly what it names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/BoardFile.h"
#include "cli/Cli.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("boardsim-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
  static inline int next_ = 0;
};

struct BadCase {
  const char* name;
  const char* text;  // nullptr: the file does not exist
  const char* key;   // "" when the reason concerns the whole file
  const char* reason;
};

const BadCase kBadCases[] = {
    {"syntax", "{\n  \"pch\": {\"lpcDeviceId\": 1,}\n}", "", "invalid JSON at line 2"},
    {"truncated", "{\"pch\": ", "", "invalid JSON"},
    {"missing_file", nullptr, "", "cannot open"},
    {"top_level_array", "[1, 2]", "(top level)", "expected an object"},
    {"unknown_top_key", "{\"pcj\": {}}", "pcj", "unknown key"},
    {"unknown_nested_key", "{\"pch\": {\"lpcDeviceID\": 1}}", "pch.lpcDeviceID", "unknown key"},
    {"unknown_p2sb_key", "{\"p2sb\": {\"busy\": 1}}", "p2sb.busy", "unknown key"},
    {"bool_for_number", "{\"pch\": {\"socKind\": true}}", "pch.socKind",
     "expected an integer or a hex string"},
    {"fraction", "{\"pch\": {\"socKind\": 1.5}}", "pch.socKind",
     "expected an integer or a hex string"},
    {"negative", "{\"pch\": {\"socKind\": -1}}", "pch.socKind", "negative"},
    {"not_hex", "{\"pch\": {\"mchbar\": \"FED10001\"}}", "pch.mchbar", "not a hex string"},
    {"number_for_bool", "{\"espi\": {\"target1\": 1}}", "espi.target1", "expected a boolean"},
    {"object_for_section", "{\"espi\": true}", "espi", "expected an object"},
    {"hex_wider_16", "{\"pch\": {\"lpcDeviceId\": \"0x10000\"}}", "pch.lpcDeviceId",
     "wider than its 16-bit register"},
    {"int_wider_8", "{\"pch\": {\"secondaryBusByte\": 256}}", "pch.secondaryBusByte",
     "wider than its 8-bit register"},
    {"hex_wider_64", "{\"pch\": {\"mchbar\": \"0x1FFFFFFFFFFFFFFFF\"}}", "pch.mchbar",
     "wider than its 32-bit"},
    {"enables_element_wide", "{\"lpc\": {\"ioEnables\": [0, 0, 65536, 0]}}", "lpc.ioEnables[2]",
     "wider than its 16-bit"},
    {"enables_short", "{\"lpc\": {\"ioEnables\": [0, 0, 0]}}", "lpc.ioEnables",
     "array of 4 values"},
    {"ranges_target_4", "{\"lpc\": {\"genericRanges\": {\"4\": 0}}}", "lpc.genericRanges.4",
     "unknown key"},
    {"ranges_target0_scalar", "{\"lpc\": {\"genericRanges\": {\"0\": 1}}}", "lpc.genericRanges.0",
     "array of 4 values"},
    {"ranges_wide", "{\"lpc\": {\"genericRanges\": {\"1\": \"0x100000000\"}}}",
     "lpc.genericRanges.1", "32-bit"},
    {"response_wide", "{\"p2sb\": {\"response\": 4}}", "p2sb.response", "wider than its 2-bit"},
    {"stuck_word", "{\"p2sb\": {\"stuck\": \"forever\"}}", "p2sb.stuck",
     "unknown word \"forever\""},
    {"stuck_true", "{\"p2sb\": {\"stuck\": true}}", "p2sb.stuck", "expected false"},
    {"variable_ppi_word", "{\"variablePpi\": \"later\"}", "variablePpi", "unknown word \"later\""},
    {"variable_ppi_type", "{\"variablePpi\": 1}", "variablePpi", "expected \"after-entry\""},
    {"hob_fails_type", "{\"createHobFails\": \"yes\"}", "createHobFails", "expected a boolean"},
    {"unknown_variable", "{\"variables\": {\"Other\": null}}", "variables.Other", "unknown key"},
    {"variable_offset_at_size", "{\"variables\": {\"Setup\": {\"set\": {\"0xD53\": 1}}}}",
     "variables.Setup.set.0xD53", "at or beyond the variable's size of 0xD53"},
    {"variable_offset_after_shrink",
     "{\"variables\": {\"PchSetup\": {\"size\": 6, \"set\": {\"0x06\": 0}}}}",
     "variables.PchSetup.set.0x06", "at or beyond the variable's size of 0x6"},
    {"variable_byte_wide", "{\"variables\": {\"Setup\": {\"set\": {\"0xCF1\": \"0x100\"}}}}",
     "variables.Setup.set.0xCF1", "wider than its 8-bit"},
    {"variable_offset_text", "{\"variables\": {\"Setup\": {\"set\": {\"x1\": 1}}}}",
     "variables.Setup.set.x1", "not a byte offset number"},
    {"variable_size_huge", "{\"variables\": {\"Setup\": {\"size\": \"0xFFFFFFFF\"}}}",
     "variables.Setup.size", "larger than the simulator's limit"},
    {"variable_unknown_field", "{\"variables\": {\"Setup\": {\"bytes\": {}}}}",
     "variables.Setup.bytes", "unknown key"},
    {"controller_port_below", "{\"boardController\": {\"0xE2FF\": 0}}", "boardController.0xE2FF",
     "outside 0xE300..0xE3FF"},
    {"controller_port_above", "{\"boardController\": {\"0xE400\": 0}}", "boardController.0xE400",
     "outside 0xE300..0xE3FF"},
    {"controller_value_wide", "{\"boardController\": {\"0xE316\": \"0x1F0\"}}",
     "boardController.0xE316", "wider than its 8-bit"},
    {"superio_chip_ldn_register", "{\"superIo\": {\"0x30\": 1}}", "superIo.0x30",
     "belongs to a logical device"},
    {"superio_ldn_chip_register", "{\"superIo\": {\"ldn\": {\"1\": {\"0x07\": 1}}}}",
     "superIo.ldn.1.0x07", "a chip register"},
    {"superio_key_text", "{\"superIo\": {\"chip\": 1}}", "superIo.chip", "not a register number"},
    {"superio_ldn_value_wide", "{\"superIo\": {\"ldn\": {\"6\": {\"0x30\": 256}}}}",
     "superIo.ldn.6.0x30", "wider than its 8-bit"},
    {"superio_ldn_wide", "{\"superIo\": {\"ldn\": {\"0x100\": {}}}}", "superIo.ldn.0x100",
     "wider than 8 bits"},
    {"window_misaligned", "{\"pch\": {\"configWindowBase\": \"0xB8000000\"}}",
     "pch.configWindowBase", "value 0xB8000000 is not a multiple of 0x10000000"},
    {"window_into_sideband", "{\"pch\": {\"configWindowBase\": \"0xD0000000\"}}",
     "pch.configWindowBase", "in 0x80000000..0xC0000000"},
    {"window_low_memory", "{\"pch\": {\"configWindowBase\": 0}}", "pch.configWindowBase",
     "in 0x80000000..0xC0000000"},
    {"platform_unknown", "{\"platform\": \"q36\"}", "platform",
     "unknown platform \"q36\" (this build has: default, "},
    {"platform_type", "{\"platform\": 35}", "platform", "expected a platform name"},
};

class BadBoardFile : public testing::TestWithParam<BadCase> {};

TEST_P(BadBoardFile, OneLineNamingFileKeyAndReasonExitTwo) {
  const BadCase& c = GetParam();
  TempDir dir;
  std::string path =
      c.text ? dir.Write(std::string(c.name) + ".json", c.text) : dir.Path("absent.json");
  // Both modes: the board file is read before any runner is chosen.
  for (bool host : {true, false}) {
    std::vector<std::string> args = {"run", path};
    if (host) args.push_back("--host");
    std::ostringstream out, err;
    EXPECT_EQ(cli::BoardsimMain(args, out, err), 2);
    EXPECT_EQ(out.str(), "");
    const std::string line = err.str();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    std::string prefix = path + ": " + (*c.key ? std::string(c.key) + ": " : "");
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    EXPECT_NE(line.find(c.reason, prefix.size()), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadBoardFile, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

const sim::Variable* FindVariable(const sim::PeiConfig& pei, const std::u16string& name) {
  for (const auto& v : pei.variables)
    if (v.name == name) return &v;
  return nullptr;
}

TEST(BoardFile, EveryKeySetsItsFieldAndNothingElse) {
  const char* text = R"({
    "platform": "q35",
    "pch": {"configWindowBase": "0x80000000", "lpcDeviceId": "0xAE05", "socKind": 4,
            "mchbar": "0xfed18001", "secondaryBusByte": "0x7F"},
    "espi": {"target1": true, "target3": true},
    "lpc": {"ioDecodeRanges": "0x0010", "ioEnables": ["0x3C01", 2, 0, "0x0004"],
            "genericRanges": {"0": ["0x00040069", 0, 0, 1], "2": "0x00FCE301"}},
    "p2sb": {"present": false, "busyReads": 3, "stuck": "after-start", "response": 2, "data": "0xDEADBEEF"},
    "variables": {"Setup": {"set": {"0xCF1": "0x01", "3314": 2}}, "PchSetup": null},
    "variablePpi": "before-entry",
    "createHobFails": true,
    "superIo": {"0x23": "0x81", "0x24": 5, "ldn": {"6": {"0x30": "0x01"}, "0x0A": {"0x60": 3}}},
    "boardController": {"0xE316": "0xF0", "58186": 7}
  })";
  const sim::Scenario defaults;
  std::string platform;
  const sim::Scenario s = cli::ParseBoardText(text, "all.json", &platform);
  const sim::BoardConfig& b = s.board;
  EXPECT_EQ(platform, "q35");
  EXPECT_EQ(b.cfgWindowBase, 0x80000000u);
  EXPECT_EQ(b.lpcDeviceId, 0xAE05);
  EXPECT_EQ(b.socKind, 4);
  EXPECT_EQ(b.mchbarReg, 0xFED18001u);
  EXPECT_EQ(b.secondaryBusByte, 0x7F);
  EXPECT_EQ(b.espiTargetEnabled[1], true);
  EXPECT_EQ(b.espiTargetEnabled[2], defaults.board.espiTargetEnabled[2]);
  EXPECT_EQ(b.espiTargetEnabled[3], true);
  EXPECT_EQ(b.ioDecodeRanges, 0x0010);
  EXPECT_EQ(b.ioEnables, (std::array<uint16_t, 4>{0x3C01, 2, 0, 4}));
  EXPECT_EQ(b.genericRanges0, (std::array<uint32_t, 4>{0x00040069, 0, 0, 1}));
  EXPECT_EQ(b.genericRangesTarget[1], defaults.board.genericRangesTarget[1]);
  EXPECT_EQ(b.genericRangesTarget[2], 0x00FCE301u);
  EXPECT_EQ(b.genericRangesTarget[3], defaults.board.genericRangesTarget[3]);
  EXPECT_FALSE(b.p2sb.present);
  EXPECT_EQ(b.p2sb.busyReads, 3u);
  EXPECT_EQ(b.p2sb.stuck, sim::P2sbStuck::AfterStart);
  EXPECT_EQ(b.p2sb.response, 2);
  EXPECT_EQ(b.p2sb.data, 0xDEADBEEFu);
  EXPECT_EQ(s.pei.variablePpi, sim::VariablePpiWhen::BeforeEntry);
  EXPECT_TRUE(s.pei.createHobFails);
  EXPECT_EQ(b.superIoChip.at(0x23), 0x81);
  EXPECT_EQ(b.superIoChip.at(0x24), 5);
  EXPECT_EQ(b.superIoLdn.at(6).at(0x30), 1);
  EXPECT_EQ(b.superIoLdn.at(0x0A).at(0x60), 3);
  // Board controller: the two named ports change, every other keeps its value.
  for (int i = 0; i < 256; ++i) {
    uint16_t port = 0xE300 + i;
    uint8_t expected = port == 0xE316   ? 0xF0
                       : port == 0xE34A ? 7
                                        : defaults.board.boardController[i];
    EXPECT_EQ(b.boardController[i], expected) << std::hex << port;
  }
  // "Setup" keeps its default contents but for the two bytes; "PchSetup" is gone.
  const sim::Variable* setup = FindVariable(s.pei, u"Setup");
  const sim::Variable* defaultSetup = FindVariable(defaults.pei, u"Setup");
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(defaultSetup, nullptr);
  ASSERT_EQ(setup->data.size(), defaultSetup->data.size());
  for (size_t i = 0; i < setup->data.size(); ++i) {
    uint8_t expected = i == 0xCF1 ? 1 : i == 0xCF2 ? 2 : defaultSetup->data[i];
    ASSERT_EQ(setup->data[i], expected) << "offset " << i;
  }
  EXPECT_EQ(FindVariable(s.pei, u"PchSetup"), nullptr);
}

TEST(BoardFile, SizeResizesTheDefaultContents) {
  const sim::Scenario defaults;
  const sim::Variable* def = FindVariable(defaults.pei, u"PchSetup");
  ASSERT_NE(def, nullptr);
  const sim::Scenario s = cli::ParseBoardText(
      R"({"variables": {"PchSetup": {"size": "0x10", "set": {"0xF": "0xAA"}}}})", "size.json");
  const sim::Variable* v = FindVariable(s.pei, u"PchSetup");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->data.size(), 0x10u);
  EXPECT_TRUE(std::equal(v->data.begin(), v->data.begin() + 0xF, def->data.begin()));
  EXPECT_EQ(v->data[0xF], 0xAA);
  EXPECT_EQ(v->guid.Data1, def->guid.Data1);
}

TEST(BoardFile, EmptyObjectIsTheDefaultBoard) {
  const sim::Scenario defaults;
  std::string platform = "unset";
  const sim::Scenario s = cli::ParseBoardText("{}", "empty.json", &platform);
  EXPECT_EQ(platform, cli::DefaultPlatform());
  EXPECT_EQ(s.board.cfgWindowBase, defaults.board.cfgWindowBase);
  EXPECT_EQ(s.board.lpcDeviceId, defaults.board.lpcDeviceId);
  EXPECT_EQ(s.board.boardController, defaults.board.boardController);
  EXPECT_EQ(s.board.superIoChip, defaults.board.superIoChip);
  ASSERT_EQ(s.pei.variables.size(), defaults.pei.variables.size());
  for (size_t i = 0; i < s.pei.variables.size(); ++i)
    EXPECT_EQ(s.pei.variables[i].data, defaults.pei.variables[i].data);
}

}  // namespace
