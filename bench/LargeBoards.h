// The large boards of `make bench`: a board of N Super I/O logical devices
// with every register 0x30..0xFF given, and the largest board file the reader
// accepts (every register the board file can give, the two variables at the
// reader's largest size with as many bytes set as fit in the file limit).
#pragma once

#include <cstdio>
#include <string>

#include "sim/HostRun.h"
#include "sim/Registers.h"

namespace bench {

inline constexpr unsigned kLdnRegisters = 0x100 - hw::superio::kFirstLdnReg;  // 208

inline sim::Scenario SuperIoBoard(unsigned devices) {
  sim::Scenario s;
  for (unsigned ldn = 0; ldn < devices; ++ldn) {
    for (unsigned reg = hw::superio::kFirstLdnReg; reg < 0x100; ++reg) {
      s.board.superIoLdn[static_cast<uint8_t>(ldn)][static_cast<uint8_t>(reg)] =
          static_cast<uint8_t>(ldn + reg);
    }
  }
  return s;
}

// The board file text: just under `limit` bytes.
inline std::string LargestBoardText(size_t limit, size_t variableSize) {
  std::string t = "{\"superIo\": {\"ldn\": {";
  char item[64];
  for (unsigned ldn = 0; ldn < 256; ++ldn) {
    t += ldn ? ", " : "";
    std::snprintf(item, sizeof item, "\"%u\": {", ldn);
    t += item;
    for (unsigned reg = hw::superio::kFirstLdnReg; reg < 0x100; ++reg) {
      std::snprintf(item, sizeof item, "%s\"0x%X\": %u",
                    reg == hw::superio::kFirstLdnReg ? "" : ", ", reg, (ldn + reg) & 0xFF);
      t += item;
    }
    t += "}";
  }
  t += "}}, \"boardController\": {";
  for (unsigned port = 0xE300; port <= 0xE3FF; ++port) {
    std::snprintf(item, sizeof item, "%s\"0x%X\": %u", port == 0xE300 ? "" : ", ", port,
                  port & 0xFF);
    t += item;
  }
  t += "}, \"variables\": {";
  const char* names[] = {"Setup", "PchSetup"};
  const std::string close = "}}}}";
  for (int v = 0; v < 2; ++v) {
    std::snprintf(item, sizeof item, "%s\"%s\": {\"size\": %zu, \"set\": {", v ? "}}, " : "",
                  names[v], variableSize);
    t += item;
    // Half the room left for each variable's bytes.
    const size_t room = v == 0 ? (limit - t.size() - 64) / 2 : limit - t.size() - 64;
    const size_t stop = t.size() + room;
    for (size_t offset = 0; offset < variableSize; ++offset) {
      std::snprintf(item, sizeof item, "%s\"%zu\": %zu", offset ? ", " : "", offset, offset & 0xFF);
      if (t.size() + std::char_traits<char>::length(item) >= stop) break;
      t += item;
    }
  }
  t += close;
  return t;
}

}  // namespace bench
