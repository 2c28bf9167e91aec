// The four files of one module (PE, TE, FFS, volume) checked as a set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace imgtool {

struct NamedFile {
  std::string name;  // as messages show it
  Bytes bytes;
};
struct ImageSet {
  NamedFile pe, te, ffs, fv;
};
// Where the volume puts its first TE section, against where the TE's image
// base says it runs, for a volume at fvBase; a problem when they differ, or
// when the volume does not fit below 4 GiB.
//   FormatError  ParseFv's or ParseTe's, or a volume with no TE section
std::vector<std::string> CheckPlacement(const Bytes& fv, uint64_t fvBase);
// Every problem of the set, each as "<file name>: <problem>" of the file it
// is about: the PE's execute-in-place rules, the TE against the PE and its
// relocations, the FFS as CheckPeimFile has it holding the TE, and the
// volume holding the FFS where the TE runs at fvBase.
// Throws nothing: a FormatError of one file's check is that file's problem.
std::vector<std::string> CheckImageSet(const ImageSet& set, uint64_t fvBase);

}  // namespace imgtool
