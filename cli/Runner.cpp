/*
 * Boots the module on a scenario, either through a host-built entry point or as an image in the
 * emulator, and returns the result with facts about the run. RunScenario picks the path by mode:
 * the host one takes its entry from HostEntry, while the emulated one checks the image path before
 * the emulator sees it. Library and image paths start from BuildDir, and Shown shortens them for
 * messages. Failures detected here leave as RunError with an exit code. The emulator code is
 * compiled in only under BIOP_HAVE_EMU.
 */
#include "Runner.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "board/BoardIo.h"
#ifdef BIOP_HAVE_EMU
#include "emu/Emu.h"
#endif

namespace fs = std::filesystem;

namespace cli {

namespace {

// The build folder this boardsim belongs to: the parent of its bin/ folder.
fs::path BuildDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Two steps up: /b/bin/boardsim gives /b/bin, then /b. If the link cannot be read, the folder
  // fixed at build time is used.
  if (!ec && exe.has_parent_path()) return exe.parent_path().parent_path();
  return fs::path(BIOP_BUILD_DIR);
}

// `p` relative to the working folder when it lies below it; as it is when
// the working folder is gone (deleted) or elsewhere.
std::string Shown(const fs::path& p) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return p.lexically_normal().string();
  fs::path rel = fs::proximate(p, cwd, ec);
  // With working folder /w, /w/build becomes "build", but /x becomes "../x" and is shown in full.
  // The test for empty must come first, as begin() of an empty path has nothing to dereference.
  if (ec || rel.empty() || *rel.begin() == "..") return p.lexically_normal().string();
  return rel.string();
}

}  // namespace

sim::ModuleEntry HostEntry(const std::string& platform) {
  if (platform == DefaultPlatform()) return &_ModuleEntryPoint;
  const fs::path library = BuildDir() / "lib" / ("biop_module_" + platform + ".so");
  // RTLD_NOW makes an unresolved symbol fail here instead of during the boot. RTLD_LOCAL keeps one
  // module's symbols from serving libraries loaded later. The handle is never closed, because the
  // returned entry points into the library.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw RunError("boardsim: the host build of platform " + platform + " cannot be loaded (" +
                       dlerror() + "); build it with: cmake --build " + Shown(BuildDir()) +
                       " --target biop_module_" + platform,
                   2);
  }
  void* entry = dlsym(handle, "_ModuleEntryPoint");
  if (entry == nullptr)
    throw RunError("boardsim: " + Shown(library) + " has no _ModuleEntryPoint", 1);
  return reinterpret_cast<sim::ModuleEntry>(entry);
}

std::string DefaultImagePath(const std::string& platform) {
  fs::path dir = BuildDir() / "image";
  // Only platforms other than the default have a subfolder of their own.
  if (platform != DefaultPlatform()) dir /= platform;
  return Shown(dir / "BoardIoPei.te");
}

std::string ImageBuildCommand() { return "cmake --build " + Shown(BuildDir()) + " --target image"; }

bool EmulatorBuiltIn() {
#ifdef BIOP_HAVE_EMU
  return true;
#else
  return false;
#endif
}

#ifdef BIOP_HAVE_EMU
namespace {

// Writes one coverage file; RunError 1 when it cannot.
void WriteCoverage(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << text;
  // Closed by hand because the last buffered bytes may fail to be written only now, and the
  // destructor would hide that error.
  if (file) file.close();
  if (!file) throw RunError("boardsim: --coverage " + path + ": the file could not be written", 1);
}

}  // namespace
#endif

RunOutcome RunScenario(const sim::Scenario& scenario, Mode mode, const std::string& image,
                       const std::string& platform, const RunBounds& bounds,
                       const CoverageFiles& coverage) {
  RunOutcome out;
  // The host path returns before the image is looked at, and it uses neither bounds nor coverage.
  if (mode == Mode::Host) {
    std::string bound;
    out.result = sim::RunHostBounded(scenario, HostEntry(platform), &bound);
    if (!bound.empty()) throw RunError("boardsim: the host run failed: " + bound, 1);
    out.info.emulated = false;
    return out;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(image, ec);
  // Only a path that names nothing is an image still to build; any other
  // reason (no permission, a loop of links, a file where a folder should
  // be, a name too long) is said as the system says it.
  if (ec == std::errc::no_such_file_or_directory) {
    throw RunError("boardsim: image " + image +
                       " not found; build it with: " + ImageBuildCommand() +
                       " (or `make image`), or run the host build with --host",
                   2);
  }
  if (ec) throw RunError("boardsim: image " + image + " cannot be reached: " + ec.message(), 2);
  // The status follows links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(status))
    throw RunError("boardsim: image " + image + " is not a regular file", 2);
#ifdef BIOP_HAVE_EMU
  emu::EmuOptions options;
  options.imagePath = image;
  // The smaller value wins: with a default of 1000, a bound of 5000 changes nothing and 200 takes
  // effect.
  if (bounds.instructions)
    options.instructionLimit = std::min(options.instructionLimit, *bounds.instructions);
  if (bounds.accesses) options.accessLimit = std::min(options.accessLimit, *bounds.accesses);
  const bool mapped = !coverage.lcov.empty() || !coverage.counts.empty();
  emu::ExecutionMap map;
  // The map is requested only when a coverage file is named. The options hold a pointer to it, so
  // it must outlive the run.
  if (mapped) options.map = &map;
  emu::EmuOutcome run = emu::TryRunEmu(scenario, options);
  // Tested before the general failure, since both leave no result but differ in exit code.
  if (!run.result && run.badImage) throw RunError("boardsim: bad image: " + run.error, 2);
  if (!run.result)
    throw RunError("boardsim: the emulated run of " + image + " failed: " + run.error, 1);
  if (mapped) {
    std::vector<emu::MappedInstruction> list;
    try {
      list = emu::ReadLineMap(emu::LineMapPath(image));
    } catch (const emu::EmuError& e) {
      throw RunError(std::string("boardsim: --coverage: ") + e.what(), 1);
    }
    if (!coverage.lcov.empty()) WriteCoverage(coverage.lcov, emu::LcovTrace(map, list, "boardsim"));
    if (!coverage.counts.empty()) WriteCoverage(coverage.counts, emu::InstructionCounts(map, list));
  }
  out.result = std::move(*run.result);
  out.info.emulated = true;
  out.info.image = image;
  out.info.imageBytes = fs::file_size(image, ec);
  // A size that cannot be read is dropped without failing the run; otherwise the error value of
  // file_size would be reported as a size.
  if (ec) out.info.imageBytes.reset();
#else
  throw RunError(
      "boardsim: this boardsim was built without the emulator (emu/); use --host to run the host "
      "build",
      1);
#endif
  return out;
}

}  // namespace cli
