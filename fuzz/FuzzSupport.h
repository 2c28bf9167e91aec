// Shared helpers of the fuzzers: property checks that abort with a message,
// little-endian byte access, and a plain walk of a PI HOB list. Nothing here
// calls module code: the fuzzers compare the module against these.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "EfiBase.h"
#include "sim/HostRun.h"
#include "sim/Trace.h"

namespace fuzzcheck {

[[noreturn]] inline void Failed(const char* file, int line, const char* what, const char* fmt,
                                ...) {
  std::fprintf(stderr, "\n*** property failed at %s:%d: %s\n    ", file, line, what);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::abort();
}

// REQUIRE(condition, printf-style message...): a property of the run.
#define REQUIRE(cond, ...)                                                  \
  do {                                                                      \
    if (!(cond)) fuzzcheck::Failed(__FILE__, __LINE__, #cond, __VA_ARGS__); \
  } while (0)

inline uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void Wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline constexpr uint16_t kHobGuid = 0x0004;
inline constexpr uint16_t kHobEnd = 0xFFFF;
inline constexpr size_t kHobNameOffset = 8;
inline constexpr size_t kGuidHobHeader = 0x18;

// First GUID extension HOB named `guid` at or after `hob`, walking by
// HobLength until the end HOB; nullptr when there is none.
inline const uint8_t* ReferenceFindGuidHob(const uint8_t* hob, const EFI_GUID& guid) {
  while (hob != nullptr && Rd16(hob) != kHobEnd) {
    if (Rd16(hob) == kHobGuid && std::memcmp(hob + kHobNameOffset, &guid, sizeof guid) == 0) {
      return hob;
    }
    hob += Rd16(hob + 2);
  }
  return nullptr;
}

// First HOB of type 4 at or after `hob`, or nullptr.
inline const uint8_t* ReferenceNextGuidHob(const uint8_t* hob) {
  while (hob != nullptr && Rd16(hob) != kHobEnd) {
    if (Rd16(hob) == kHobGuid) return hob;
    hob += Rd16(hob + 2);
  }
  return nullptr;
}

// Bytes of the whole list from `hob` up to and including the end HOB.
inline size_t ReferenceListBytes(const uint8_t* hob) {
  const uint8_t* start = hob;
  while (Rd16(hob) != kHobEnd) hob += Rd16(hob + 2);
  return static_cast<size_t>(hob - start) + 8;
}

inline const uint8_t* HostBytes(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

inline bool AnyWrite(const std::vector<sim::TraceEntry>& trace) {
  for (const sim::TraceEntry& e : trace)
    if (e.op == sim::Op::Write) return true;
  return false;
}

}  // namespace fuzzcheck
