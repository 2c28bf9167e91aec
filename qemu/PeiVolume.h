// Our PEIM into the compressed PEI volume of a stock OVMF (IA-32) code file,
// and that volume back out, for the checks and the tests.
#pragma once

#include <cstdint>

#include "ImageBytes.h"

namespace ovmf {

struct InsertReport {
  uint32_t peiVolumeBase = 0;  // run-time address of the PEI volume
  uint32_t fileOffset = 0;     // offset of the new file in the PEI volume
  uint32_t teAddress = 0;      // run-time address of the TE header
  uint64_t oldImageBase = 0, newImageBase = 0;
  size_t relocations = 0;
  size_t oldCompressed = 0, newCompressed = 0;
  uint32_t freeBefore = 0, freeAfter = 0;
};

// Takes the stock code file and one FFS file (a PEIM holding a TE section
// that can execute in place) and returns the new code file: the file placed
// in the PEI volume's free space, its TE image rebased to run there, the
// volume recompressed. peiBase 0 means: derive the PEI volume's run-time
// address from the images already in it. Fills *report when set; throws
// imgtool::FormatError naming what is wrong and where.
imgtool::Bytes InsertPeim(const imgtool::Bytes& codeFile, const imgtool::Bytes& ffs,
                          uint32_t peiBase, InsertReport* report);

// Decompresses the code file's compressed volume file and returns the PEI
// volume's bytes (a copy); throws imgtool::FormatError.
imgtool::Bytes ExtractPeiVolume(const imgtool::Bytes& codeFile);

}  // namespace ovmf
