// The board-file reader: every bad input gets one line naming the file, the
// key and the reason, and exit code 2; a good file sets exactly what it names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/BoardFile.h"
#include "cli/BoardKeys.h"
#include "cli/Cli.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder, removed at the end of the test.
class TempDir {
 public:
  // The process id keeps test programs running at the same time apart, and the counter keeps
  // folders within one process apart.
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("boardsim-test-" + std::to_string(::getpid()) + "-" + std::to_string(gNext++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload taking an error code does not throw on a file system error, which matters in a
    // destructor; a folder that cannot be removed is left behind without failing the test.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The stream is a temporary, destroyed at the end of its statement, so the text is flushed and
  // the file closed before the path is returned. The text is written by its length, which lets it
  // hold NUL bytes.
  std::string Write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Only forms the path; nothing is created, so it also serves for files that must not exist.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
  static inline int gNext = 0;
};

// Where a case's board file comes from.
enum class Source {
  Text,       // a file holding `text`
  Missing,    // no such file
  EmptyPath,  // the path ""
  Directory,  // a folder
  Fifo,       // a FIFO nobody writes: must not block
  DevZero,    // /dev/zero: endless, must not be read
  Oversized,  // a regular file one byte over the size limit
};

// 16 << 20 is 16777216, the number the "oversized" row expects in its message, so the two have to
// change together.
constexpr size_t kBoardFileLimit = 16u << 20;

// One bad input and the message it must produce. The members with defaults come last, so that most
// rows can stop after the reason; a row that names its file has to spell out the exit code as
// well.
struct BadCase {
  // Serves as the test's name and, with ".json" added, as the file's name. It must therefore be
  // unique and hold only letters, digits and underscores.
  const char* name;
  Source source;
  // A std::string rather than a plain pointer, because some rows hold a NUL in the middle; those
  // use the s suffix, which keeps the length of the literal.
  std::string text;
  // Members are joined by dots and array elements shown as [i], as in lpc.ioEnables[1]. Control
  // bytes in a key appear escaped, as in pch.a\x00b.
  const char* key;     // "" when the reason concerns the whole file
  const char* reason;  // found after "FILE: KEY: "
  int exit = 2;
  // The file name as the message shows it, when the case names its file.
  const char* fileName = nullptr;
  // Needed when the name holds bytes that the message escapes: a newline in the file's name is
  // shown as \x0A, which keeps the message on one line.
  const char* shownName = nullptr;
};

using namespace std::string_literals;

// The reason may be any part of the message after the key. When two spellings name one number, the
// key blamed is the later one in byte order, not in file order: "0xe34a" stands first in its file
// but sorts after "0xE34A", so it is the one named. Likewise 0xC6F is 3183, and "3183" sorts after
// "0xC6F". Too many members in a table, by contrast, is blamed on the member that goes over the
// limit, here the fifth, "0x3".
const BadCase kBadCases[] = {
    // Syntax, files and paths.
    {"syntax", Source::Text, "{\n  \"pch\": {\"lpcDeviceId\": 1,}\n}", "",
     "invalid JSON at line 2"},
    {"truncated", Source::Text, "{\"pch\": ", "", "invalid JSON"},
    {"missing_file", Source::Missing, "", "", "cannot open"},
    {"empty_path", Source::EmptyPath, "", "", "the board file path is empty"},
    {"directory", Source::Directory, "", "", "is a directory, not a regular file"},
    {"fifo", Source::Fifo, "", "", "is a FIFO, not a regular file"},
    {"dev_zero", Source::DevZero, "", "", "is a character device, not a regular file"},
    {"oversized", Source::Oversized, "", "", "is larger than the board file limit of 16777216"},
    // Numbers the JSON model cannot hold.
    {"number_overflow", Source::Text, "{\"pch\": {\"mchbar\": 1e400}}", "pch.mchbar",
     "number 1e400 is too large"},
    {"number_overflow_in_array", Source::Text, "{\"lpc\": {\"ioEnables\": [0, -1e400, 0, 0]}}",
     "lpc.ioEnables[1]", "number -1e400 is too large"},
    {"integer_beyond_64_bits", Source::Text, "{\"pch\": {\"socKind\": 18446744073709551616}}",
     "pch.socKind", "integer 18446744073709551616 is too large"},
    {"too_deep", Source::Text, std::string(17, '[') + std::string(17, ']'),
     "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "nested deeper than 16 levels"},
    // Keys given twice, as the same text or as two spellings of one number.
    {"duplicate_key", Source::Text, "{\"pch\": {\"socKind\": 1, \"socKind\": 2}}", "pch.socKind",
     "the key is given twice"},
    {"duplicate_section", Source::Text, "{\"pch\": {}, \"espi\": {}, \"pch\": {}}", "pch",
     "the key is given twice"},
    {"duplicate_port_case", Source::Text, "{\"boardController\": {\"0xe34a\": 1, \"0xE34A\": 2}}",
     "boardController.0xe34a", "port 0xE34A is given twice, as \"0xE34A\" and \"0xe34a\""},
    {"duplicate_offset_hex_decimal", Source::Text,
     "{\"variables\": {\"Setup\": {\"set\": {\"0xC6F\": 1, \"3183\": 0}}}}",
     "variables.Setup.set.3183", "byte offset 0xC6F is given twice, as \"0xC6F\" and \"3183\""},
    {"duplicate_ldn", Source::Text, "{\"superIo\": {\"ldn\": {\"6\": {}, \"0x6\": {}}}}",
     "superIo.ldn.6", "logical device 0x6 is given twice"},
    {"duplicate_target", Source::Text, "{\"lpc\": {\"genericRanges\": {\"1\": 0, \"0x1\": 0}}}",
     "lpc.genericRanges.1", "target 0x1 is given twice"},
    // Messages stay one line, whatever bytes the file or its name holds.
    {"nul_in_key", Source::Text, "{\"pch\": {\"a\\u0000b\": 1}}", "pch.a\\x00b", "unknown key"},
    {"newline_in_key", Source::Text, "{\"superIo\": {\"a\\nb\": 1}}", "superIo.a\\x0Ab",
     "key is not a register number"},
    {"raw_nul_in_text", Source::Text, "{\"pch\"\0: 1}"s, "",
     "invalid JSON at line 1, column 7: a NUL byte"},
    {"raw_nul_after_document", Source::Text, "{}\0{\"pch\": 5}"s, "",
     "invalid JSON at line 1, column 3: a NUL byte"},
    {"not_utf8_in_text", Source::Text, "{\"variablePpi\": \"\xFF\"}", "", "last read: '\"\\xFF'"},
    {"control_bytes_in_name", Source::Text, "{", "", "invalid JSON", 2, "new\nline\xFF.json",
     "new\\x0Aline\\xFF.json"},
    // Values.
    {"top_level_array", Source::Text, "[1, 2]", "(top level)", "expected an object"},
    {"unknown_top_key", Source::Text, "{\"pcj\": {}}", "pcj", "unknown key"},
    {"unknown_nested_key", Source::Text, "{\"pch\": {\"lpcDeviceID\": 1}}", "pch.lpcDeviceID",
     "unknown key"},
    {"p2sb_is_no_board_key", Source::Text, "{\"p2sb\": {\"present\": false}}", "p2sb",
     "unknown key"},
    {"bool_for_number", Source::Text, "{\"pch\": {\"socKind\": true}}", "pch.socKind",
     "expected an integer or a hex string"},
    {"fraction", Source::Text, "{\"pch\": {\"socKind\": 1.5}}", "pch.socKind",
     "expected an integer or a hex string, got a fractional number"},
    {"negative", Source::Text, "{\"pch\": {\"socKind\": -1}}", "pch.socKind", "negative"},
    {"not_hex", Source::Text, "{\"pch\": {\"mchbar\": \"FED10001\"}}", "pch.mchbar",
     "not a hex string"},
    {"number_for_bool", Source::Text, "{\"espi\": {\"target1\": 1}}", "espi.target1",
     "expected a boolean"},
    {"object_for_section", Source::Text, "{\"espi\": true}", "espi", "expected an object"},
    {"hex_wider_16", Source::Text, "{\"pch\": {\"lpcDeviceId\": \"0x10000\"}}", "pch.lpcDeviceId",
     "wider than its 16-bit register"},
    {"int_wider_8", Source::Text, "{\"pch\": {\"secondaryBusByte\": 256}}", "pch.secondaryBusByte",
     "wider than its 8-bit register"},
    {"hex_wider_64", Source::Text, "{\"pch\": {\"mchbar\": \"0x1FFFFFFFFFFFFFFFF\"}}", "pch.mchbar",
     "wider than its 32-bit"},
    {"enables_element_wide", Source::Text, "{\"lpc\": {\"ioEnables\": [0, 0, 65536, 0]}}",
     "lpc.ioEnables[2]", "wider than its 16-bit"},
    {"enables_short", Source::Text, "{\"lpc\": {\"ioEnables\": [0, 0, 0]}}", "lpc.ioEnables",
     "array of 4 values"},
    {"ranges_target_4", Source::Text, "{\"lpc\": {\"genericRanges\": {\"0x4\": 0}}}",
     "lpc.genericRanges.0x4", "target 4 is not one of 0..3"},
    {"ranges_target_text", Source::Text, "{\"lpc\": {\"genericRanges\": {\"one\": 0}}}",
     "lpc.genericRanges.one", "key is not a target number"},
    {"ranges_target0_scalar", Source::Text, "{\"lpc\": {\"genericRanges\": {\"0\": 1}}}",
     "lpc.genericRanges.0", "array of 4 values"},
    {"ranges_wide", Source::Text, "{\"lpc\": {\"genericRanges\": {\"1\": \"0x100000000\"}}}",
     "lpc.genericRanges.1", "32-bit"},
    {"variable_ppi_word", Source::Text, "{\"variablePpi\": \"later\"}", "variablePpi",
     "unknown word \"later\""},
    {"variable_ppi_type", Source::Text, "{\"variablePpi\": 1}", "variablePpi",
     "expected \"after-entry\""},
    {"hob_fails_type", Source::Text, "{\"createHobFails\": \"yes\"}", "createHobFails",
     "expected a boolean"},
    {"unknown_variable", Source::Text, "{\"variables\": {\"Other\": null}}", "variables.Other",
     "unknown key"},
    {"variable_offset_at_size", Source::Text,
     "{\"variables\": {\"Setup\": {\"set\": {\"0xD53\": 1}}}}", "variables.Setup.set.0xD53",
     "at or beyond the variable's size of 0xD53"},
    {"variable_offset_after_shrink", Source::Text,
     "{\"variables\": {\"PchSetup\": {\"size\": 6, \"set\": {\"0x06\": 0}}}}",
     "variables.PchSetup.set.0x06", "at or beyond the variable's size of 0x6"},
    {"variable_byte_wide", Source::Text,
     "{\"variables\": {\"Setup\": {\"set\": {\"0xCF1\": \"0x100\"}}}}", "variables.Setup.set.0xCF1",
     "wider than its 8-bit"},
    {"variable_offset_text", Source::Text, "{\"variables\": {\"Setup\": {\"set\": {\"x1\": 1}}}}",
     "variables.Setup.set.x1", "not a byte offset number"},
    {"variable_size_huge", Source::Text, "{\"variables\": {\"Setup\": {\"size\": \"0xFFFFFFFF\"}}}",
     "variables.Setup.size", "larger than the simulator's limit"},
    // A variable's size is GetVariable's DataSize, not a register.
    {"variable_size_wide", Source::Text,
     "{\"variables\": {\"Setup\": {\"size\": \"0x100000000\"}}}", "variables.Setup.size",
     "value 0x100000000 is wider than its 32-bit DataSize"},
    {"variable_unknown_field", Source::Text, "{\"variables\": {\"Setup\": {\"bytes\": {}}}}",
     "variables.Setup.bytes", "unknown key"},
    {"controller_port_below", Source::Text, "{\"boardController\": {\"0xE2FF\": 0}}",
     "boardController.0xE2FF", "outside 0xE300..0xE3FF"},
    {"controller_port_above", Source::Text, "{\"boardController\": {\"0xE400\": 0}}",
     "boardController.0xE400", "outside 0xE300..0xE3FF"},
    {"controller_value_wide", Source::Text, "{\"boardController\": {\"0xE316\": \"0x1F0\"}}",
     "boardController.0xE316", "wider than its 8-bit"},
    {"superio_chip_ldn_register", Source::Text, "{\"superIo\": {\"0x30\": 1}}", "superIo.0x30",
     "belongs to a logical device"},
    {"superio_ldn_chip_register", Source::Text, "{\"superIo\": {\"ldn\": {\"1\": {\"0x07\": 1}}}}",
     "superIo.ldn.1.0x07", "a chip register"},
    {"superio_key_text", Source::Text, "{\"superIo\": {\"chip\": 1}}", "superIo.chip",
     "not a register number"},
    {"superio_ldn_value_wide", Source::Text, "{\"superIo\": {\"ldn\": {\"6\": {\"0x30\": 256}}}}",
     "superIo.ldn.6.0x30", "wider than its 8-bit"},
    {"superio_ldn_wide", Source::Text, "{\"superIo\": {\"ldn\": {\"0x100\": {}}}}",
     "superIo.ldn.0x100", "wider than 8 bits"},
    {"window_misaligned", Source::Text, "{\"pch\": {\"configWindowBase\": \"0xB8000000\"}}",
     "pch.configWindowBase", "value 0xB8000000 is not a multiple of 0x10000000"},
    {"window_into_sideband", Source::Text, "{\"pch\": {\"configWindowBase\": \"0xD0000000\"}}",
     "pch.configWindowBase", "in 0x80000000..0xC0000000"},
    {"window_low_memory", Source::Text, "{\"pch\": {\"configWindowBase\": 0}}",
     "pch.configWindowBase", "in 0x80000000..0xC0000000"},
    {"platform_unknown", Source::Text, "{\"platform\": \"q36\"}", "platform",
     "unknown platform \"q36\" (this build has: default, "},
    {"platform_type", Source::Text, "{\"platform\": 35}", "platform", "expected a platform name"},
    // What a platform's build fixes cannot be moved by a board of that platform.
    {"platform_window_contradicts", Source::Text,
     R"({"platform": "q35", "pch": {"configWindowBase": "0xC0000000"}})", "pch.configWindowBase",
     "value 0xC0000000 contradicts platform \"q35\", whose build has 0xB0000000"},
    {"default_window_contradicts", Source::Text, R"({"pch": {"configWindowBase": "0x80000000"}})",
     "pch.configWindowBase",
     "value 0x80000000 contradicts platform \"default\", whose build has 0xC0000000"},
    {"platform_segments_contradict", Source::Text,
     R"({"platform": "q35", "pch": {"configWindowSegments": 2}})", "pch.configWindowSegments",
     "value 2 contradicts platform \"q35\", whose build has 1"},
    {"window_segments_none", Source::Text, R"({"pch": {"configWindowSegments": 0}})",
     "pch.configWindowSegments", "value 0 is not 1 or 2"},
    {"platform_sideband_contradicts", Source::Text,
     R"({"platform": "q35", "pch": {"sidebandWindowBase": "0xD0000000"}})",
     "pch.sidebandWindowBase", "value 0xD0000000 contradicts platform \"q35\""},
    {"platform_lacks_contradicts", Source::Text, R"({"platform": "q35", "pch": {"lacks": []}})",
     "pch.lacks",
     R"(value [] contradicts platform "q35", whose build has ["mchbar", "espiTargets"])"},
    {"default_lacks_contradicts", Source::Text, R"({"pch": {"lacks": ["espiTargets"]}})",
     "pch.lacks", R"(value ["espiTargets"] contradicts platform "default", whose build has [])"},
    {"lacks_unknown_part", Source::Text, R"({"pch": {"lacks": ["p2sb"]}})", "pch.lacks[0]",
     "unknown part \"p2sb\""},
    {"lacks_not_a_list", Source::Text, R"({"pch": {"lacks": "mchbar"}})", "pch.lacks",
     "expected a list"},
    {"sideband_misaligned", Source::Text, R"({"pch": {"sidebandWindowBase": "0xE8000000"}})",
     "pch.sidebandWindowBase", "value 0xE8000000 is not a multiple of 0x10000000"},
    // A part the platform's chipset lacks cannot be given a value.
    {"absent_mchbar_set", Source::Text, R"({"platform": "q35", "pch": {"mchbar": "0xFED10001"}})",
     "pch.mchbar", "value 0xFED10001 on a chipset without MCHBAR"},
    {"absent_target_enabled", Source::Text, R"({"platform": "q35", "espi": {"target2": true}})",
     "espi.target2", "value true on a chipset without eSPI targets 1..3"},
    {"absent_target_range", Source::Text,
     R"({"platform": "q35", "lpc": {"genericRanges": {"3": 0}}})", "lpc.genericRanges.3",
     "register 0x244 lies beyond the bridge's 0x100 bytes"},
    // Without MCHBAR there is no second bridge: its bus is an MCHBAR register.
    {"absent_mchbar_second_bridge", Source::Text,
     R"({"platform": "q35", "pch": {"lpcDeviceId": "0xB71F"}})", "pch.lpcDeviceId",
     "value 0xB71F names a PCH with a second LPC/eSPI bridge, whose bus is an MCHBAR register"},
    {"absent_mchbar_bus_byte", Source::Text,
     R"({"platform": "q35", "pch": {"secondaryBusByte": "0x80"}})", "pch.secondaryBusByte",
     "an MCHBAR register (MCHBAR + 0x6DA8), on a chipset without MCHBAR"},
    // A rule of two keys is blamed on the one the file set.
    {"sideband_below_config_window", Source::Text,
     R"({"pch": {"sidebandWindowBase": "0xB0000000"}})", "pch.sidebandWindowBase",
     "value 0xB0000000 lies below the end of the configuration window 0xC0000000..0xDFFFFFFF"},
    {"config_window_into_sideband", Source::Text, R"({"pch": {"configWindowBase": "0xD0000000"}})",
     "pch.configWindowBase",
     "value 0xD0000000 is not a multiple of 0x10000000 in 0x80000000..0xC0000000"},
    // What no board key takes is refused where it stands, before it takes memory.
    {"lacks_twice", Source::Text, R"({"pch": {"lacks": ["mchbar", "mchbar"]}})", "pch.lacks[1]",
     "part \"mchbar\" is given twice"},
    {"array_longer_than_any_key", Source::Text,
     "{\"lpc\": {\"ioEnables\": [0" +
         [] {
           std::string more;
           // Sixteen more elements after the leading 0 make seventeen, with indexes 0 to 16, so
           // the first one over the limit is the [16] the row names.
           for (int i = 0; i < 16; ++i) more += ", 0";
           return more;
         }() +
         "]}}",
     "lpc.ioEnables[16]", "an array of more than 16 values (no board key takes one)"},
    {"table_longer_than_its_numbers", Source::Text,
     R"({"lpc": {"genericRanges": {"1": 0, "2": 0, "3": 0, "0x2": 0, "0x3": 0}}})",
     "lpc.genericRanges.0x3", "holds more than 4 members, more than the targets it can name"},
    {"unknown_key_under_a_value", Source::Text, R"({"bogus": [{"a": 1, "a": 2}]})", "bogus",
     "unknown key"},
    {"long_string_cut", Source::Text, "{\"pch\": {\"mchbar\": \"" + std::string(100, 'x') + "\"}}",
     "pch.mchbar",
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"... (100 bytes) is not a "
     "hex string"},
    {"absent_target_enables", Source::Text,
     R"({"platform": "q35", "lpc": {"ioEnables": [1, 0, 0, "0xFFFF"]}})", "lpc.ioEnables[2]",
     "register 0x200 lies beyond the bridge's 0x100 bytes"},
};

// Makes the case's file; returns its path and, in `shown`, the path as the
// message must show it.
std::string MakeSource(const BadCase& c, const TempDir& dir, std::string* shown) {
  std::string path;
  switch (c.source) {
    case Source::Text:
      // Rows without a file name of their own use the case's name, so a failure message points to
      // its row.
      path = dir.Write(c.fileName ? c.fileName : std::string(c.name) + ".json", c.text);
      break;
    case Source::Missing:
      // The path lies in a folder that exists, so only the file itself is absent.
      path = dir.Path("absent.json");
      break;
    // Returns early because the message shows a pair of quotes in place of the empty path, which
    // the common ending would not produce.
    case Source::EmptyPath:
      *shown = "\"\"";
      return "";
    case Source::Directory:
      path = dir.Path("folder.json");
      // Named like a board file, so only its type can give it away.
      fs::create_directory(path);
      break;
    case Source::Fifo:
      path = dir.Path("fifo.json");
      // Opening a FIFO for reading normally waits for a writer, and none ever comes: a reader that
      // opened it that way before checking its type would hang here instead of failing. A failed
      // mkfifo is recorded and the case goes on.
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Source::DevZero:
      // The one source outside the scratch folder, so the clean-up does not touch it.
      path = "/dev/zero";
      break;
    case Source::Oversized:
      path = dir.Write("big.json", "{}");
      // One byte more than is allowed, which tests the edge of the limit. The bytes after "{}"
      // read as zeros.
      fs::resize_file(path, kBoardFileLimit + 1);  // sparse: costs nothing
      break;
  }
  *shown = c.shownName ? dir.Path(c.shownName) : path;
  return path;
}

// GoogleTest finds this function through the namespace of BadCase, so the two must stay together.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case makes its own scratch folder inside the test body.
class BadBoardFile : public testing::TestWithParam<BadCase> {};

// Runs the command line's entry point in-process on the case's file and checks the whole error
// output: one printable line, starting with the file and the key, with the reason after them.
TEST_P(BadBoardFile, OneLineNamingFileKeyAndReason) {
  const BadCase& c = GetParam();
  // Lives until the end of the test, because both runs below read the same file.
  TempDir dir;
  std::string shown;
  const std::string path = MakeSource(c, dir, &shown);
  // Both modes: the board file is read before any runner is chosen.
  for (bool host : {true, false}) {
    std::vector<std::string> args = {"run", path};
    if (host) args.push_back("--host");
    std::ostringstream out, err;
    EXPECT_EQ(cli::BoardsimMain(args, out, err), c.exit);
    // Errors belong on the error stream alone; normal output must stay empty even though the
    // command was "run".
    EXPECT_EQ(out.str(), "");
    const std::string line = err.str();
    // Has to stop the test here: back() and end() - 1 below are not valid on an empty string.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // Every byte but the final newline must be 0x20 or above, so a second line or a raw NUL fails.
    // The cast is needed where char is signed: byte 0xFF would otherwise compare as -1. Bytes from
    // 0x80 up pass this check.
    EXPECT_TRUE(std::all_of(line.begin(), line.end() - 1, [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x20;
    })) << line;
    // With an empty key the prefix is just "FILE: ". For pch.mchbar it is "FILE: pch.mchbar: ".
    std::string prefix = shown + ": " + (*c.key ? std::string(c.key) + ": " : "");
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // The search begins after the prefix, because the file's name can contain the reason: the case
    // "negative" writes negative.json and expects the word "negative", which would otherwise be
    // found in the path.
    EXPECT_NE(line.find(c.reason, prefix.size()), std::string::npos) << line;
  }
}

// The generator names each test after its row instead of its index, so adding a row in the middle
// does not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, BadBoardFile, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the first variable of that name, without looking at its GUID, or null when there is
// none. The pointer leads into pei and is valid only while that configuration lives unchanged.
const sim::Variable* FindVariable(const sim::PeiConfig& pei, const std::u16string& name) {
  for (const auto& v : pei.variables)
    if (v.name == name) return &v;
  return nullptr;
}

// Parses a text that mixes the accepted spellings, then compares the fields it names with the
// given values and their unnamed neighbours with a default scenario.
TEST(BoardFile, EveryKeySetsItsFieldAndNothingElse) {
  // configWindowBase and lacks repeat what the default platform's build has, since other values
  // are refused as a contradiction. Numbers appear as hex strings and as plain integers, and
  // number keys in hex and decimal: "3314" is byte 0xCF2 and "58186" is port 0xE34A.
  const char* text = R"({
    "platform": "default",
    "pch": {"configWindowBase": "0xC0000000", "sidebandWindowBase": "0xE0000000", "lacks": [],
            "lpcDeviceId": "0xAE05", "socKind": 4, "mchbar": "0xfed18001",
            "secondaryBusByte": "0x7F"},
    "espi": {"target1": true, "target3": true},
    "lpc": {"ioDecodeRanges": "0x0010", "ioEnables": ["0x3C01", 2, 0, "0x0004"],
            "genericRanges": {"0": ["0x00040069", 0, 0, 1], "0x2": "0x00FCE301"}},
    "variables": {"Setup": {"set": {"0xCF1": "0x01", "3314": 2}}, "PchSetup": null},
    "variablePpi": "before-entry",
    "createHobFails": true,
    "superIo": {"0x23": "0x81", "0x24": 5, "ldn": {"6": {"0x30": "0x01"}, "0x0A": {"0x60": 3}}},
    "boardController": {"0xE316": "0xF0", "58186": 7}
  })";
  const sim::Scenario defaults;
  std::string platform;
  // The text is parsed directly, without a file; "all.json" is the name given for it.
  const sim::Scenario s = cli::ParseBoardText(text, "all.json", &platform);
  const sim::BoardConfig& b = s.board;
  EXPECT_EQ(platform, "default");
  EXPECT_EQ(b.cfgWindowBase, 0xC0000000u);
  EXPECT_EQ(b.lpcDeviceId, 0xAE05);
  EXPECT_EQ(b.socKind, 4);
  EXPECT_EQ(b.mchbarReg, 0xFED18001u);
  EXPECT_EQ(b.secondaryBusByte, 0x7F);
  EXPECT_EQ(b.espiTargetEnabled[1], true);
  // Target 2 is left out of the text between two targets that are set, so a reader that filled the
  // whole array would show here.
  EXPECT_EQ(b.espiTargetEnabled[2], defaults.board.espiTargetEnabled[2]);
  EXPECT_EQ(b.espiTargetEnabled[3], true);
  EXPECT_EQ(b.ioDecodeRanges, 0x0010);
  EXPECT_EQ(b.ioEnables, (std::array<uint16_t, 4>{0x3C01, 2, 0, 4}));
  EXPECT_EQ(b.genericRanges0, (std::array<uint32_t, 4>{0x00040069, 0, 0, 1}));
  EXPECT_EQ(b.genericRangesTarget[1], defaults.board.genericRangesTarget[1]);
  // Given under the key "0x2": the spelling of the number must not matter, and targets 1 and 3
  // around it keep their defaults.
  EXPECT_EQ(b.genericRangesTarget[2], 0x00FCE301u);
  EXPECT_EQ(b.genericRangesTarget[3], defaults.board.genericRangesTarget[3]);
  EXPECT_EQ(s.pei.variablePpi, sim::VariablePpiWhen::BeforeEntry);
  EXPECT_TRUE(s.pei.createHobFails);
  // The board is const and at() throws on a missing key, so a register the reader dropped fails
  // the test instead of reading as 0.
  EXPECT_EQ(b.superIoChip.at(0x23), 0x81);
  EXPECT_EQ(b.superIoChip.at(0x24), 5);
  EXPECT_EQ(b.superIoLdn.at(6).at(0x30), 1);
  EXPECT_EQ(b.superIoLdn.at(0x0A).at(0x60), 3);
  // Board controller: the two named ports change, every other keeps its value.
  for (int i = 0; i < 256; ++i) {
    // The 256 entries stand for ports 0xE300 to 0xE3FF, so entry 0x16 is port 0xE316.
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
  // Setting bytes must not change the length, and the loop below indexes both arrays by this one
  // size.
  ASSERT_EQ(setup->data.size(), defaultSetup->data.size());
  for (size_t i = 0; i < setup->data.size(); ++i) {
    uint8_t expected = i == 0xCF1 ? 1 : i == 0xCF2 ? 2 : defaultSetup->data[i];
    // Stops at the first wrong byte; a shifted array would otherwise report nearly every offset.
    ASSERT_EQ(setup->data[i], expected) << "offset " << i;
  }
  // In the text a null value removes the variable, which differs from leaving its key out: then
  // the default stays.
  EXPECT_EQ(FindVariable(s.pei, u"PchSetup"), nullptr);
}

// A size shortens the default contents, and the bytes under "set" are checked against the new
// size: offset 0xF is the last one a size of 0x10 allows. The GUID of the variable is not
// affected.
TEST(BoardFile, SizeResizesTheDefaultContents) {
  const sim::Scenario defaults;
  const sim::Variable* def = FindVariable(defaults.pei, u"PchSetup");
  ASSERT_NE(def, nullptr);
  const sim::Scenario s = cli::ParseBoardText(
      R"({"variables": {"PchSetup": {"size": "0x10", "set": {"0xF": "0xAA"}}}})", "size.json");
  const sim::Variable* v = FindVariable(s.pei, u"PchSetup");
  ASSERT_NE(v, nullptr);
  // Checked before the contents, because the comparisons below reach up to byte 0xF.
  ASSERT_EQ(v->data.size(), 0x10u);
  // Covers the first fifteen bytes only, as the sixteenth is the one the text sets. The default
  // contents must be at least that long, since std::equal is given no end for them.
  EXPECT_TRUE(std::equal(v->data.begin(), v->data.begin() + 0xF, def->data.begin()));
  EXPECT_EQ(v->data[0xF], 0xAA);
  EXPECT_EQ(v->guid.Data1, def->guid.Data1);
}

TEST(BoardFile, EmptyObjectIsTheDefaultBoard) {
  const sim::Scenario defaults;
  // Starts as a name that is no platform, so the check below passes only if the reader fills it in
  // although the text names none.
  std::string platform = "unset";
  const sim::Scenario s = cli::ParseBoardText("{}", "empty.json", &platform);
  EXPECT_EQ(platform, cli::DefaultPlatform());
  EXPECT_EQ(s.board.cfgWindowBase, defaults.board.cfgWindowBase);
  EXPECT_EQ(s.board.cfgWindowSegments, defaults.board.cfgWindowSegments);
  EXPECT_EQ(s.board.sidebandWindowBase, defaults.board.sidebandWindowBase);
  EXPECT_EQ(s.board.mchbarPresent, defaults.board.mchbarPresent);
  EXPECT_EQ(s.board.espiTargetsPresent, defaults.board.espiTargetsPresent);
  EXPECT_EQ(s.board.mchbarReg, defaults.board.mchbarReg);
  EXPECT_EQ(s.board.lpcDeviceId, defaults.board.lpcDeviceId);
  EXPECT_EQ(s.board.boardController, defaults.board.boardController);
  EXPECT_EQ(s.board.superIoChip, defaults.board.superIoChip);
  // Stops on a different count, because the loop reads both lists by the same index. It also
  // requires the variables to come in the same order.
  ASSERT_EQ(s.pei.variables.size(), defaults.pei.variables.size());
  for (size_t i = 0; i < s.pei.variables.size(); ++i)
    EXPECT_EQ(s.pei.variables[i].data, defaults.pei.variables[i].data);
}

}  // namespace

namespace {

// The key reference of the documentation lists exactly the keys of the key
// table the reader reads by: each key in the first column of the table
// under "The board file", in backquotes.
TEST(BoardFile, KeyReferenceListsEveryKeyOfTheReader) {
  std::ifstream in(BIOP_DOCS_DIR "/boardsim.md");
  // Stops when the document cannot be opened; otherwise the failure would look like a reference
  // that lists no keys.
  ASSERT_TRUE(in) << BIOP_DOCS_DIR "/boardsim.md";
  std::vector<std::string> listed;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // Only headings of level one and two open or close the section. A "### " heading matches
    // neither prefix, so tables below subheadings still count. The section's heading must match to
    // the letter.
    if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0)
      inSection = line == "## The board file";
    // Keeps only table rows whose first cell starts with a backquote, which leaves out the header
    // row and the line of dashes.
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    // Cuts out the first cell, from after the leading bar up to the next " |". In "| `a` | text"
    // that bar is found at index 5, so four characters from index 1 are taken: " `a`".
    const std::string first = line.substr(1, line.find(" |", 1) - 1);
    // A cell may hold several keys. Each step looks for the closing backquote of the current key
    // and then for the next opening one, so the text between two keys is skipped.
    for (size_t open = first.find('`'); open != std::string::npos;
         open = first.find('`', first.find('`', open + 1) + 1)) {
      const size_t close = first.find('`', open + 1);
      listed.push_back(first.substr(open + 1, close - open - 1));
    }
  }
  std::vector<std::string> keys = cli::NamedKeyPaths();
  // Both lists are sorted because the document may order its keys differently. Repeats are kept,
  // so a key documented twice also makes the lists differ.
  std::sort(listed.begin(), listed.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(listed, keys);
}

}  // namespace
