// The check of one module's four image files together: each file by its own
// rules, then that they hold one another and that the volume places the TE
// where it runs. Every problem names the file it is about.
#include <algorithm>
#include <optional>

#include "Ffs.h"
#include "Fv.h"
#include "ImageSet.h"
#include "Pe.h"
#include "Te.h"

namespace imgtool {

namespace {

// Offset, from the start of the volume, of the first TE section's data.
uint64_t TeOffsetInFv(const FirmwareVolume& v) {
  for (size_t f = 0; f < v.files.size(); ++f) {
    for (const FfsSection& s : v.files[f].sections)
      if (s.type == kSectionTe) return v.fileOffsets[f] + s.offset;
  }
  throw FormatError("firmware volume holds no TE section");
}

// The problems `check` finds, a FormatError it throws as one of them.
template <typename Check>
std::vector<std::string> Problems(Check check) {
  try {
    return check();
  } catch (const FormatError& e) {
    return {e.what()};
  }
}

}  // namespace

std::vector<std::string> CheckPlacement(const Bytes& fv, uint64_t fvBase) {
  const FirmwareVolume v = ParseFv(fv);
  // The flash ends at 4 GiB: a volume that does not fit below it runs nowhere.
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  if (fvBase >= kFourGiB || fv.size() > kFourGiB - fvBase) {
    return {"a volume of " + Hex(fv.size()) + " bytes at " + Hex(fvBase) + " ends at " +
            Hex(fvBase + fv.size()) + ", above 4 GiB, where it cannot run in place"};
  }
  const uint64_t offset = TeOffsetInFv(v);
  const Bytes te(fv.begin() + static_cast<long>(offset), fv.end());
  const TeHeader h = ParseTe(te);
  if (fvBase + offset != TeHeaderAddress(h)) {
    return {"the TE header lands at " + Hex(fvBase + offset) + " in a volume at " + Hex(fvBase) +
            ", but an image based at " + Hex(h.imageBase) + " needs it at " +
            Hex(TeHeaderAddress(h))};
  }
  return {};
}

std::vector<std::string> CheckImageSet(const ImageSet& set, uint64_t fvBase) {
  std::vector<std::string> out;
  auto add = [&out](const NamedFile& file, const std::vector<std::string>& problems) {
    for (const std::string& p : problems) out.push_back(file.name + ": " + p);
  };
  std::optional<PeImage> pe;
  add(set.pe, Problems([&] {
        pe = ParsePe(set.pe.bytes);
        return CheckXipImage(*pe);
      }));
  add(set.te, Problems([&] {
        std::vector<std::string> p =
            pe ? CompareTeWithPe(set.te.bytes, *pe) : std::vector<std::string>{};
        ReadTeRelocations(set.te.bytes);
        return p;
      }));
  add(set.ffs, Problems([&] {
        const uint32_t at = CheckPeimFile(set.ffs.bytes);
        const Bytes& te = set.te.bytes;
        const FfsSection first = ParseFfsFile(set.ffs.bytes).sections[0];
        if (first.length != te.size() ||
            !std::equal(te.begin(), te.end(), set.ffs.bytes.begin() + at))
          return std::vector<std::string>{"the first section is not the TE image " + set.te.name};
        return std::vector<std::string>{};
      }));
  add(set.fv, Problems([&] {
        ParseFv(set.fv.bytes);
        std::vector<std::string> p;
        const Bytes& ffs = set.ffs.bytes;
        if (set.fv.bytes.size() < kFvHeaderSize + ffs.size() ||
            !std::equal(ffs.begin(), ffs.end(), set.fv.bytes.begin() + kFvHeaderSize)) {
          p.push_back("the volume does not hold the FFS file " + set.ffs.name + " at offset " +
                      Hex(kFvHeaderSize));
        }
        for (const std::string& s : CheckPlacement(set.fv.bytes, fvBase)) p.push_back(s);
        return p;
      }));
  return out;
}

}  // namespace imgtool
