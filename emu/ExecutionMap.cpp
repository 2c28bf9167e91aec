/*
 * Recognizes conditional branches in x86 machine code and turns execution counts into reports.
 * Engine's map hook calls IsConditionalBranch to decide which instructions need their direction
 * tracked. ReadLineMap loads the list that gives each instruction its address and source line;
 * LcovTrace and InstructionCounts then join that list with the map by address, through CountsAt,
 * and leave the map unchanged.
 */
#include "ExecutionMap.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "TeImage.h"

namespace emu {

bool IsConditionalBranch(const uint8_t* bytes, uint32_t size) {
  uint32_t i = 0;
  // Segment overrides (branch hints), operand and address size.
  while (i < size && (bytes[i] == 0x2E || bytes[i] == 0x3E || bytes[i] == 0x66 || bytes[i] == 0x67))
    ++i;
  // Nothing but prefixes, or no bytes at all.
  if (i >= size) return false;
  const uint8_t op = bytes[i];
  // 0x70 to 0x7F are the short jcc forms; 0xE0 to 0xE3 are loopne, loope, loop and jcxz/jecxz.
  if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3)) return true;
  // The near jcc forms take two opcode bytes. For 66 0F 84 the prefix loop stops at i = 1, and
  // 0x84 falls in the range. A lone 0F at the end of the bytes is not a branch.
  return op == 0x0F && i + 1 < size && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x8F;
}

std::string LineMapPath(const std::string& imagePath) {
  const size_t slash = imagePath.rfind('/');
  const size_t dot = imagePath.rfind('.');
  // A dot before the last slash belongs to a directory: "out.d/image" becomes "out.d/image.lines",
  // while "out/X.te" becomes "out/X.lines".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return imagePath + ".lines";
  return imagePath.substr(0, dot) + ".lines";
}

std::vector<MappedInstruction> ReadLineMap(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw EmuError(path + ": cannot read the instruction list (built with the image)");
  std::vector<MappedInstruction> list;
  std::string row;
  for (size_t n = 1; std::getline(in, row); ++n) {
    std::vector<std::string> col;
    std::stringstream cells(row);
    for (std::string cell; std::getline(cells, cell, '\t');) col.push_back(cell);
    MappedInstruction m;
    try {
      // The bare exceptions join those std::stoul throws, so every bad row ends in the one message
      // below with its row number. An empty row has no columns and is refused too.
      if (col.size() < 5 || (col[2] != "branch" && col[2] != "insn")) throw std::exception();
      size_t used = 0;
      m.address = static_cast<uint32_t>(std::stoul(col[0], &used, 16));
      // std::stoul stops quietly at the first character that is not a hex digit; this refuses an
      // address such as "1000zz".
      if (used != col[0].size()) throw std::exception();
      m.size = static_cast<uint32_t>(std::stoul(col[1]));
      m.line = static_cast<uint32_t>(std::stoul(col[4]));
      // An x86 instruction is at most 15 bytes long.
      if (m.size == 0 || m.size > 15) throw std::exception();
    } catch (const std::exception&) {
      throw EmuError(path + ":" + std::to_string(n) +
                     ": not an instruction row (address, size, branch|insn, file, line, text)");
    }
    m.branch = col[2] == "branch";
    m.file = col[3];
    // The text may be absent: splitting drops an empty last cell, which leaves five columns.
    m.text = col.size() > 5 ? col[5] : "";
    list.push_back(std::move(m));
  }
  return list;
}

namespace {

struct Counts {
  uint64_t executed = 0, taken = 0, notTaken = 0;
};

// Gives zeros for an empty map or an address outside it, so callers need no range check. With the
// map at 0x1000, address 0x1010 reads index 0x10.
Counts CountsAt(const ExecutionMap& map, uint32_t address) {
  const uint64_t at = uint64_t{address} - map.start;
  if (map.Empty() || address < map.start || at >= map.executed.size()) return {};
  return {map.executed[at], map.taken[at], map.notTaken[at]};
}

}  // namespace

std::string LcovTrace(const ExecutionMap& map, const std::vector<MappedInstruction>& list,
                      const std::string& testName) {
  struct Line {
    // Starts at the maximum so that the first std::min takes the instruction's own count. A Line
    // is created only when an instruction is added to it, so this value is not printed by itself.
    uint64_t count = UINT64_MAX;
    std::vector<const MappedInstruction*> branches;
  };
  std::map<std::string, std::map<uint32_t, Line>> files;
  for (const MappedInstruction& m : list) {
    if (m.line == 0 || m.file.empty()) continue;
    Line& line = files[m.file][m.line];
    line.count = std::min(line.count, CountsAt(map, m.address).executed);
    if (m.branch) line.branches.push_back(&m);
  }
  std::ostringstream out;
  for (const auto& [file, lines] : files) {
    out << "TN:" << testName << "\nSF:" << file << "\n";
    unsigned hit = 0, branches = 0, branchesHit = 0;
    for (const auto& [number, line] : lines) {
      out << "DA:" << number << "," << line.count << "\n";
      hit += line.count > 0;
    }
    for (const auto& [number, line] : lines) {
      for (size_t block = 0; block < line.branches.size(); ++block) {
        const Counts c = CountsAt(map, line.branches[block]->address);
        const uint64_t direction[2] = {c.taken, c.notTaken};
        for (int d = 0; d < 2; ++d) {
          out << "BRDA:" << number << "," << block << "," << d << ",";
          if (c.executed == 0) {
            out << "-\n";
          } else {
            out << direction[d] << "\n";
          }
          ++branches;
          // Directions are counted, not branches: one that ran 3 times and always jumped prints 3
          // and 0, adding 2 to BRF and 1 to BRH.
          branchesHit += c.executed > 0 && direction[d] > 0;
        }
      }
    }
    out << "LF:" << lines.size() << "\nLH:" << hit << "\nBRF:" << branches
        << "\nBRH:" << branchesHit << "\nend_of_record\n";
  }
  return out.str();
}

// Writes a row for every instruction in list order, even those without a source line that
// LcovTrace skips, so the rows of two runs over the same list match up.
std::string InstructionCounts(const ExecutionMap& map, const std::vector<MappedInstruction>& list) {
  std::ostringstream out;
  for (const MappedInstruction& m : list) {
    const Counts c = CountsAt(map, m.address);
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", m.address);
    out << address << "\t" << c.executed << "\t" << c.taken << "\t" << c.notTaken << "\n";
  }
  return out.str();
}

}  // namespace emu
