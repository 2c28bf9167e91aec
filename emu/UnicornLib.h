// The Unicorn engine's entry points, loaded on first use. The engine is a
// shared library of its own (lib/libbiop_unicorn.so, the engine's static
// archive with only its uc_* API exported, so that loading it binds a few
// hundred symbols instead of tens of thousands), opened the first time a boot
// is emulated: a host run and `--help` never load it. unicorn.h gives the
// types and constants only; every call goes through Unicorn().
//
// The library is looked for at <dir of this program>/../lib/ (the build
// tree's layout), then at <dir of this program>/lib/ (a fuzzer's $OUT).
#pragma once

#include <unicorn/unicorn.h>

#include <string>

namespace emu {

struct UnicornApi {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strError;
  decltype(&::uc_reg_read) regRead;
  decltype(&::uc_reg_write) regWrite;
  decltype(&::uc_mem_map) memMap;
  decltype(&::uc_mem_map_ptr) memMapPtr;
  decltype(&::uc_mmio_map) mmioMap;
  decltype(&::uc_hook_add) hookAdd;
  decltype(&::uc_emu_start) emuStart;
  decltype(&::uc_emu_stop) emuStop;
  decltype(&::uc_context_alloc) contextAlloc;
  decltype(&::uc_context_save) contextSave;
  decltype(&::uc_context_restore) contextRestore;
  decltype(&::uc_context_free) contextFree;
};

// Why the engine cannot be loaded, as one line naming the library and how to
// build it; empty once it is loaded. The first call of either loads it, once
// for the process.
std::string UnicornLoadProblem();

// The loaded engine.
//   EmuError  the library is missing or lacks an entry point (the message is
//             UnicornLoadProblem's)
const UnicornApi& Unicorn();

}  // namespace emu
