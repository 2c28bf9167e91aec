// COFF objects of the module build: constructors, writable data and the
// externals each defines and references.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ImageBytes.h"

namespace imgtool {

struct ObjectReport {
  std::vector<std::string> problems;   // constructors, writable data
  std::vector<std::string> defined;    // external symbols defined
  std::vector<std::string> undefined;  // external symbols referenced, not defined
};
//   FormatError  not an IA-32 COFF object, a name outside the string table,
//                or a table running past the object
ObjectReport CheckObject(const Bytes& object, const std::string& name);
// All problems across the objects, including unresolved externals. Throws
// nothing: an object CheckObject refuses is one problem.
std::vector<std::string> CheckObjects(const std::vector<std::pair<std::string, Bytes>>& objects);

}  // namespace imgtool
