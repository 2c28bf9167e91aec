// Option variables into a stock OVMF VARS file (a firmware volume holding
// the UEFI variable store), and back out of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace ovmf {

struct Variable {
  std::u16string name;
  imgtool::Guid guid;
  uint32_t attributes = 0x7;  // non-volatile, boot service, runtime
  imgtool::Bytes data;
};
// Appends the variables to the store of varsFile (marking an older copy of
// the same name and GUID deleted) and returns the new VARS file. Throws
// imgtool::FormatError on a malformed store or one without room.
imgtool::Bytes AddVariables(const imgtool::Bytes& varsFile, const std::vector<Variable>& vars);
// Finds the live variable of that name and GUID in varsFile and copies its
// data into *data (when data is set); returns false when absent. Throws
// imgtool::FormatError on a malformed store.
bool FindVariable(const imgtool::Bytes& varsFile, const std::u16string& name,
                  const imgtool::Guid& guid, imgtool::Bytes* data);

}  // namespace ovmf
