/*
 * Finds the engine library near the running program, opens it and fills a table of function
 * pointers from its symbols. Load runs once, through the static in State, and leaves either the
 * table or a line of explanation; Unicorn hands out the first or throws the second. The library is
 * not closed, since the pointers lead into it.
 */
#include "UnicornLib.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>

#include "Emu.h"

namespace emu {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "libbiop_unicorn.so";

struct Loaded {
  std::optional<UnicornApi> api;
  std::string problem;
};

// F comes from the UnicornApi member, so dlsym's untyped pointer takes on that signature. problem
// keeps the first missing name.
template <typename F>
bool Bind(void* handle, const char* name, F& to, std::string& problem) {
  to = reinterpret_cast<F>(dlsym(handle, name));
  if (to == nullptr && problem.empty()) problem = std::string("it has no ") + name;
  return to != nullptr;
}

Loaded Load() {
  Loaded out;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // For /b/bin/x the candidates lie in /b/lib and /b/bin/lib. If the link cannot be read, both
  // become lib under the current directory.
  const fs::path dir = ec ? fs::path(".") : exe.parent_path();
  const fs::path candidates[] = {dir.parent_path() / "lib" / kLibrary, dir / "lib" / kLibrary};
  void* handle = nullptr;
  std::string why;
  for (const fs::path& p : candidates) {
    if (!fs::exists(p, ec)) continue;
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a run.
    handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    // Copied at once, as a later dl call may overwrite dlerror's text. If why is still empty after
    // the loop, no candidate was found.
    why = dlerror();
  }
  if (handle == nullptr) {
    out.problem = "the emulator engine " + candidates[0].lexically_normal().string() +
                  (why.empty() ? " is missing" : " cannot be loaded (" + why + ")") +
                  "; build it with: cmake --build " +
                  candidates[0].parent_path().parent_path().lexically_normal().string() +
                  " --target biop_unicorn";
    return out;
  }
  UnicornApi api{};
  std::string missing;
  Bind(handle, "uc_open", api.open, missing);
  Bind(handle, "uc_close", api.close, missing);
  Bind(handle, "uc_strerror", api.strError, missing);
  Bind(handle, "uc_reg_read", api.regRead, missing);
  Bind(handle, "uc_reg_write", api.regWrite, missing);
  Bind(handle, "uc_mem_map", api.memMap, missing);
  Bind(handle, "uc_mem_map_ptr", api.memMapPtr, missing);
  Bind(handle, "uc_mmio_map", api.mmioMap, missing);
  Bind(handle, "uc_hook_add", api.hookAdd, missing);
  Bind(handle, "uc_emu_start", api.emuStart, missing);
  Bind(handle, "uc_emu_stop", api.emuStop, missing);
  Bind(handle, "uc_context_alloc", api.contextAlloc, missing);
  Bind(handle, "uc_context_save", api.contextSave, missing);
  Bind(handle, "uc_context_restore", api.contextRestore, missing);
  Bind(handle, "uc_context_free", api.contextFree, missing);
  if (!missing.empty()) {
    out.problem = "the emulator engine " + candidates[0].lexically_normal().string() +
                  " is not the one this program was built with: " + missing;
    return out;
  }
  out.api = api;
  return out;
}

const Loaded& State() {
  // A failed load is kept too, so later calls report the same problem without another try.
  static const Loaded kLoaded = Load();
  return kLoaded;
}

}  // namespace

std::string UnicornLoadProblem() { return State().problem; }

const UnicornApi& Unicorn() {
  const Loaded& state = State();
  if (!state.api) throw EmuError(state.problem);
  return *state.api;
}

}  // namespace emu
