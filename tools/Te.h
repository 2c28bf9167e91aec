// TE images (PI specification): conversion from PE32, parsing, rebasing and
// their relocations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ImageBytes.h"
#include "Pe.h"

namespace imgtool {

inline constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
inline constexpr uint32_t kTeHeaderSize = 40;     // EFI_TE_IMAGE_HEADER

// EFI_TE_IMAGE_HEADER and the section table after it.
struct TeHeader {
  uint16_t machine;
  uint8_t numberOfSections;
  uint8_t subsystem;
  uint16_t strippedSize;
  uint32_t addressOfEntryPoint;
  uint32_t baseOfCode;
  uint64_t imageBase;
  DataDirectory baseReloc;
  DataDirectory debug;
  std::vector<SectionHeader> sections;
};

// The TE bytes of a PE32 image: its headers up to the section table replaced
// by a TE header, debug entries' file offsets moved with the strip.
//   FormatError  more than 255 sections, a subsystem above 255, headers that
//                cannot be stripped into a TE header, or a malformed debug
//                directory
Bytes ConvertToTe(const PeImage& pe);

// What ParseTe demands beyond a well-formed image.
enum class TeLayout {
  Any,
  // Every section's bytes at its RVA, so that the image can run where it
  // lies in flash.
  ExecuteInPlace,
};
// Parses the TE header and section table of te, `what` naming it in
// messages; every section's raw data must lie in te. Throws FormatError.
//   FormatError  shorter than a TE header, not "VZ", a StrippedSize below
//                the TE header, or a section table past the end of te
//   FormatError  a section whose raw data lies in the stripped headers or
//                past te, or (with ExecuteInPlace) is not at its RVA
TeHeader ParseTe(std::span<const uint8_t> te, const std::string& what = "TE image",
                 TeLayout layout = TeLayout::Any);
// Moves the TE image in te so that its header runs at teAddress: the new
// ImageBase, and every HIGHLOW and DIR64 relocation adjusted by the move.
// Returns the number of relocations applied; throws FormatError.
//   FormatError  ParseTe's; a relocation table or entry in the stripped
//                headers, past te, or of another type than HIGHLOW or DIR64
// On a throw after ParseTe, the entries before the bad one stay applied and
// ImageBase is unchanged.
size_t RebaseTe(std::span<uint8_t> te, uint64_t teAddress);
// The relocations of a TE image, by the rules of ReadRelocationTable; the
// image spans from ImageBase to the end of its last section. Throws
// FormatError.
//   FormatError  ParseTe's, or ReadRelocationTable's
std::vector<Relocation> ReadTeRelocations(std::span<const uint8_t> te,
                                          const std::string& what = "TE image");
// What a TE image must be to run in place, for every tool that takes one
// (the volume builder's PEIM check, the emulator's loader): laid out to
// execute in place, with relocations that lie in the image. Returns the
// header; throws FormatError.
//   FormatError  ParseTe's (with ExecuteInPlace), or ReadTeRelocations's
TeHeader CheckRunnableTe(std::span<const uint8_t> te, const std::string& what = "TE image");
// Problems where the TE disagrees with the PE it was made from. Throws
// nothing: a TE that ParseTe refuses is the one problem.
std::vector<std::string> CompareTeWithPe(const Bytes& te, const PeImage& pe);
// Where the TE header must sit in memory for the image to run at its base.
inline uint64_t TeHeaderAddress(const TeHeader& h) {
  return h.imageBase + h.strippedSize - kTeHeaderSize;
}

}  // namespace imgtool
