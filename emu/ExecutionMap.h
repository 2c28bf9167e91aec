// Which instructions of the image a set of boots executed, and which way
// each conditional branch went. An engine given a map (EmuOptions::map)
// adds to it on every boot; an engine without one installs no hook for it
// and pays nothing. One map may be given to many engines and boots of the
// same image: it adds up over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct ExecutionMap {
  uint32_t start = 0;  // guest address of the image's first byte; 0 until first used
  // Per byte of the image, counts at the address of an instruction's first
  // byte: times executed, and for a conditional branch, times it jumped and
  // times it went on to the next instruction.
  std::vector<uint64_t> executed, taken, notTaken;
  bool Empty() const { return executed.empty(); }
};

// True when the instruction's bytes (at most `size`) are a conditional
// branch: jcc (short or near), jcxz/jecxz, loop, loope, loopne, after any
// prefixes.
bool IsConditionalBranch(const uint8_t* bytes, uint32_t size);

// One instruction of the image's list (BoardIoPei.lines, from the line-table
// twin): where it is, how long, whether a conditional branch, its source
// line (line 0: the compiler gave none) and its text.
struct MappedInstruction {
  uint32_t address = 0;
  uint32_t size = 0;
  bool branch = false;
  std::string file;
  uint32_t line = 0;
  std::string text;
};

// The instruction list beside an image: X.te (or X.efi) -> X.lines.
std::string LineMapPath(const std::string& imagePath);
// Reads an instruction list.
//   EmuError  the file cannot be read, or a line is malformed ("PATH:N: ...")
std::vector<MappedInstruction> ReadLineMap(const std::string& path);

// The map as an lcov tracefile (TN, SF, DA, LF, LH, BRDA, BRF, BRH), one
// record per source file, files and lines in order. A line's count is the
// fewest times any of its instructions ran, so a line shows as covered only
// when every instruction on it ran. Each conditional branch on a line is
// one block of two branches, 0 jumped and 1 went on ("-" when the branch
// never ran). Instructions of the list outside the map count as never run.
std::string LcovTrace(const ExecutionMap& map, const std::vector<MappedInstruction>& list,
                      const std::string& testName);
// The map as counts per instruction of the list, for merging runs: one line
// each, tab-separated: address, executed, jumped, went on (both 0 for an
// instruction that is not a branch).
std::string InstructionCounts(const ExecutionMap& map, const std::vector<MappedInstruction>& list);

}  // namespace emu
