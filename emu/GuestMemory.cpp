/*
 * Gives host code checked access to guest memory by turning guest addresses into host pointers.
 * SetRegions supplies the regions first; until then every access of nonzero length fails. Read,
 * Write and Bytes all pass through Usable, which finds the region with RamAt and adds the place
 * from Where to its errors. Bytes also holds writers to the ranges the image owns.
 */
#include "GuestMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Emu.h"

namespace emu {

void GuestMemory::SetRegions(std::vector<Ram> regions) {
  std::sort(regions.begin(), regions.end(),
            [](const Ram& a, const Ram& b) { return a.start < b.start; });
  // With the starts in order, checking neighbours rules out every overlap. Regions may touch:
  // 0x1000+0x1000 followed by 0x2000 is accepted.
  for (size_t i = 0; i + 1 < regions.size(); ++i) {
    if (uint64_t{regions[i].start} + regions[i].size > regions[i + 1].start) {
      throw EmuError(regions[i].name + " (" + Hex(regions[i].start) + "+" + Hex(regions[i].size) +
                     ") overlaps " + regions[i + 1].name + " (" + Hex(regions[i + 1].start) + ")");
    }
  }
  // Replaced only after the checks, so a refused layout leaves the previous one in place.
  ram_ = std::move(regions);
}

const GuestMemory::Ram* GuestMemory::RamAt(uint32_t address, uint32_t length) const {
  for (const Ram& r : ram_) {
    // The whole range must fit in one region; one that runs across two touching regions is not
    // found.
    if (address >= r.start && uint64_t{address} + length <= uint64_t{r.start} + r.size) return &r;
  }
  return nullptr;
}

std::string GuestMemory::Where() const {
  // In a service call eip is the core's stub: the caller is what to name.
  if (!context_.empty()) return context_;
  if (uc_ == nullptr) return "";
  uint32_t eip = 0;
  Unicorn().regRead(uc_, UC_X86_REG_EIP, &eip);
  return " (eip " + Hex(eip) + ")";
}

const GuestMemory::Ram& GuestMemory::Usable(uint64_t address, uint64_t length, bool write,
                                            const std::string& what) const {
  // Checked before narrowing, or 0x100001000 would be cut to 0x1000 and pass.
  const Ram* r = address <= UINT32_MAX && length <= UINT32_MAX
                     ? RamAt(static_cast<uint32_t>(address), static_cast<uint32_t>(length))
                     : nullptr;
  // A region without host bytes, such as a guard, counts as no RAM.
  if (r == nullptr || r->host == nullptr) {
    throw EmuError(what + ": " + Hex(address) + "+" + Hex(length) + " is not in emulated RAM" +
                   Where());
  }
  // Host copies bypass Unicorn's page permissions, so they are enforced here.
  if (write && (r->perms & UC_PROT_WRITE) == 0)
    throw EmuError(what + ": write into " + r->name + " at " + Hex(address) + Where());
  return *r;
}

void GuestMemory::Read(uint32_t address, void* out, uint32_t length,
                       const std::string& what) const {
  // An empty copy succeeds at any address, mapped or not.
  if (length == 0) return;
  const Ram& r = Usable(address, length, false, what);
  std::memcpy(out, r.host + (address - r.start), length);
}

void GuestMemory::Write(uint32_t address, const void* in, uint32_t length,
                        const std::string& what) {
  if (length == 0) return;
  const Ram& r = Usable(address, length, true, what);
  std::memcpy(r.host + (address - r.start), in, length);
}

uint32_t GuestMemory::Read32(uint32_t address, const std::string& what) const {
  uint32_t v;
  Read(address, &v, sizeof v, what);
  return v;
}

void GuestMemory::Write32(uint32_t address, uint32_t value, const std::string& what) {
  Write(address, &value, sizeof value, what);
}

uint8_t* GuestMemory::Bytes(uint64_t address, uint64_t length, bool write,
                            const std::string& what) {
  // Empty ranges get a non-null pointer without any address check; there are no guest bytes behind
  // it.
  if (length == 0) return &emptyRange_;
  const Ram& r = Usable(address, length, write, what);
  // A write must lie wholly inside a single owned range, while a read needs only RAM. The sum
  // cannot overflow, because Usable has already limited both values to 32 bits.
  if (write && std::none_of(owned_.begin(), owned_.end(), [&](const Owned& o) {
        return address >= o.start && address + length <= uint64_t{o.start} + o.size;
      })) {
    std::string names;
    for (const Owned& o : owned_) names += (names.empty() ? "" : " or ") + o.name;
    throw EmuError(what + ": " + Hex(address) + "+" + Hex(length) + " lies in " + r.name +
                   ", not in memory the image owns (" + names + ")" + Where());
  }
  return r.host + (address - r.start);
}

// Adds only the context text, without the eip that Where falls back to.
void GuestMemory::Fail(const std::string& message) { throw EmuError(message + context_); }

}  // namespace emu
