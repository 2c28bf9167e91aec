// The host's whole library of image formats at once: PE32, TE, FFS files and
// sections, firmware volumes, COFF objects, and the files they come from.
// A user that needs one format includes its own header.
#pragma once

#include "Coff.h"
#include "Ffs.h"
#include "FileIo.h"
#include "Fv.h"
#include "ImageBytes.h"
#include "ImageSet.h"
#include "Pe.h"
#include "Te.h"
