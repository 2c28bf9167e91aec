// The host build against the TE image under the emulator, on board files of
// both platforms. An input is the text of a board file; its "platform" names
// the module build that boots it: that platform's host build (the default one
// linked in, any other loaded from beside this fuzzer) and that platform's
// image, each on one engine kept for the whole process. The custom mutator
// (FuzzBoardMutator.h) edits the input as a board file. Properties:
//   - the reader either accepts the text or throws a BoardFileError whose
//     message is one line without control bytes; it throws nothing else;
//   - an accepted board boots in both builds, and the two boots agree on the
//     statuses, the device state, the tracking HOB, the PEI core calls and
//     the ordered trace (sim::BootDifferences); the JSON reports are built
//     only to show a difference.
// At exit it prints the inputs read, how many booted both builds, and the
// pairs per second. The images and the other platforms' host builds are
// looked for in differential-data/ beside the fuzzer binary:
// <platform>/BoardIoPei.te and <platform>/biop_module_<platform>.so.
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "FuzzBoardMutator.h"
#include "FuzzSupport.h"
#include "board/BoardIo.h"
#include "cli/BoardFile.h"
#include "cli/Report.h"
#include "emu/Engine.h"
#include "sim/BootCompare.h"

namespace {

namespace fs = std::filesystem;

// Where the images and the other platforms' host builds lie: beside this
// binary, in differential-data/.
fs::path DataDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  REQUIRE(!ec, "cannot find this fuzzer's own path: %s", ec.message().c_str());
  return exe.parent_path() / "differential-data";
}

// One platform's two builds: its host entry and an engine on its image.
struct Platform {
  sim::ModuleEntry hostEntry = nullptr;
  std::unique_ptr<emu::Engine> engine;
};

Platform LoadPlatform(const std::string& name) {
  const fs::path dir = DataDir() / name;
  Platform p;
  if (name == cli::DefaultPlatform()) {
    p.hostEntry = &_ModuleEntryPoint;
  } else {
    const fs::path library = dir / ("biop_module_" + name + ".so");
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    REQUIRE(handle != nullptr, "cannot load %s: %s", library.c_str(), dlerror());
    p.hostEntry = reinterpret_cast<sim::ModuleEntry>(dlsym(handle, "_ModuleEntryPoint"));
    REQUIRE(p.hostEntry != nullptr, "%s has no _ModuleEntryPoint", library.c_str());
  }
  try {
    p.engine = std::make_unique<emu::Engine>(emu::LoadTeImage((dir / "BoardIoPei.te").string()));
  } catch (const std::exception& e) {
    REQUIRE(false, "platform %s: %s", name.c_str(), e.what());
  }
  return p;
}

// Every built platform, loaded before the first input so that the host
// builds' coverage counters are known from the start.
std::map<std::string, Platform>& Platforms() {
  static std::map<std::string, Platform> platforms = [] {
    std::map<std::string, Platform> all;
    for (const std::string& name : cli::BuiltPlatforms()) all.emplace(name, LoadPlatform(name));
    return all;
  }();
  return platforms;
}

// What the run did, printed at exit.
struct Tally {
  uint64_t read = 0, booted = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
Tally& Counts() {
  static Tally tally;
  return tally;
}

void PrintTally() {
  const Tally& t = Counts();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t.start).count();
  std::printf(
      "differential: %llu inputs read, %llu booted both builds (%.1f%%), %.0f pairs/s\n",
      static_cast<unsigned long long>(t.read), static_cast<unsigned long long>(t.booted),
      t.read == 0 ? 0.0 : 100.0 * static_cast<double>(t.booted) / static_cast<double>(t.read),
      seconds > 0 ? static_cast<double>(t.booted) / seconds : 0.0);
}

// The report without "cost", which only the emulator fills in full.
nlohmann::ordered_json Report(const sim::RunResult& result, bool emulated) {
  cli::RunInfo info;
  info.emulated = emulated;
  nlohmann::ordered_json report = cli::ReportJson(result, info, true);
  report.erase("cost");
  return report;
}

// The first report key whose value differs, with both values.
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
  return "nothing in the reports (the PEI core calls, then)";
}

bool OneLine(const std::string& message) {
  return std::none_of(message.begin(), message.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Platforms();
  Counts();
  std::atexit(PrintTally);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return fuzzboard::MutateBoardText(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ++Counts().read;
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  std::string platform;
  try {
    scenario = cli::ParseBoardText(text, "fuzz.json", &platform);
  } catch (const cli::BoardFileError& e) {
    REQUIRE(OneLine(e.what()), "the message is not one line: %s", e.what());
    return 0;
  } catch (const std::exception& e) {
    REQUIRE(false, "the reader threw something other than a BoardFileError: %s", e.what());
  }

  static sim::HostRunner hostRunner;
  Platform& builds = Platforms().at(platform);
  const sim::RunResult host = hostRunner.Run(scenario, builds.hostEntry);
  const emu::EmuOutcome emulated = builds.engine->TryRun(scenario);
  REQUIRE(emulated.result.has_value(), "the host build ran, the emulated image failed: %s\n%s",
          emulated.error.c_str(), text.c_str());
  const std::string differences = sim::BootDifferences(host, *emulated.result);
  REQUIRE(differences.empty(), "the %s boots differ:\n%s  reports: %s\n  board: %s",
          platform.c_str(), differences.c_str(),
          FirstDifference(Report(host, false), Report(*emulated.result, true)).c_str(),
          text.c_str());
  ++Counts().booted;
  return 0;
}
