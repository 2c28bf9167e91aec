// The emulated machine's RAM as the runner sees it: the regions it mapped
// (host bytes behind guest addresses), and the checked reads and writes that
// the PEI services make on the guest's behalf. It is the guest's CallerMemory:
// 32-bit pointers, and every failure an EmuError naming what was reached and
// where the guest was.
#pragma once

#include "UnicornLib.h"

#include <cstdint>
#include <string>
#include <vector>

#include "PeiInterface.h"

namespace emu {

class GuestMemory : public sim::CallerMemory {
 public:
  struct Ram {
    uint32_t start;
    uint32_t size;
    uint8_t* host;   // nullptr: mapped without access (a guard)
    uint32_t perms;  // UC_PROT_*
    std::string name;
  };

  // The regions, in any order; EmuError when two overlap.
  //   EmuError  two regions overlap; the regions held before are kept
  void SetRegions(std::vector<Ram> regions);
  const std::vector<Ram>& Regions() const { return ram_; }
  // What the guest owns, the only places a service may write for it
  // (Bytes with write): (start, size, name) spans inside the regions.
  struct Owned {
    uint32_t start;
    uint32_t size;
    std::string name;
  };
  void SetOwned(std::vector<Owned> owned) { owned_ = std::move(owned); }
  // The engine whose EIP the messages name; set once it exists.
  void SetEngine(uc_engine* uc) { uc_ = uc; }
  // What Fail adds to a broken-contract message, e.g. the caller's return
  // address while a service is served; "" for nothing.
  void SetContext(std::string context) { context_ = std::move(context); }
  const std::string& Context() const { return context_; }

  // The region holding all of [address, address + length), guard included;
  // nullptr when none does.
  const Ram* RamAt(uint32_t address, uint32_t length) const;
  // Copies out of or into the guest's RAM; EmuError (naming `what`) outside
  // it, or for a write into memory the guest cannot write.
  //   EmuError  the range is not wholly in one region, or lies in a guard
  //   EmuError  a write into a region without write permission
  // A zero-length copy does nothing and never fails.
  void Read(uint32_t address, void* out, uint32_t length, const std::string& what) const;
  void Write(uint32_t address, const void* in, uint32_t length, const std::string& what);
  uint32_t Read32(uint32_t address, const std::string& what) const;
  void Write32(uint32_t address, uint32_t value, const std::string& what);
  // " (return address 0x..)" in a service call, else " (eip 0x..)", or ""
  // before the engine exists.
  std::string Where() const;

  // CallerMemory. A write must lie whole in one owned span.
  //   Bytes  EmuError as Read and Write, and for a write outside every owned
  //          span; a zero-length range is never refused
  //   Fail   always throws EmuError: the message, then the context
  uint32_t PointerBytes() const override { return 4; }
  uint8_t* Bytes(uint64_t address, uint64_t length, bool write, const std::string& what) override;
  [[noreturn]] void Fail(const std::string& message) override;

 private:
  // Usable RAM (not a guard) holding the whole range, or EmuError.
  const Ram& Usable(uint64_t address, uint64_t length, bool write, const std::string& what) const;

  std::vector<Ram> ram_;
  std::vector<Owned> owned_;
  uc_engine* uc_ = nullptr;
  std::string context_;
  uint8_t emptyRange_ = 0;  // what a zero-length range points at
};

// "0x%08X" of a guest value, as every emulator message writes it.
using sim::Hex;

}  // namespace emu
