// Editing a stock OVMF (IA-32) flash image as a binary host, by job: the
// LZMA streams (Lzma.h), our PEIM into the compressed PEI volume
// (PeiVolume.h), option variables into the variable store (VariableStore.h).
// The formats themselves come from the image-format library (tools/).
#pragma once

#include "ImageBytes.h"
#include "Lzma.h"
#include "PeiVolume.h"
#include "VariableStore.h"

namespace ovmf {

using imgtool::Bytes;
using imgtool::Guid;
// Every malformed or unexpected input ends in this, with a message that names
// what is wrong and where (file offset, volume offset or section).
using PatchError = imgtool::FormatError;

}  // namespace ovmf
