/*
 * Turns status codes and access regions into report words. StatusName strips the error bit and
 * uses the rest as an index into one of two tables, so table order is what ties a name to its
 * code.
 */
#include "StatusNames.h"

#include <iterator>

#include "ReportFormat.h"

namespace cli {

std::string StatusName(EFI_STATUS status) {
  // The index is the code itself, so the null entries at 0, 29 and 30 must stay: dropping one
  // would shift every later name.
  static const char* const kErrors[] = {
      nullptr,
      "EFI_LOAD_ERROR",
      "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",
      "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",
      "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",
      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",
      "EFI_NO_MAPPING",
      "EFI_TIMEOUT",
      "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",
      "EFI_ABORTED",
      "EFI_ICMP_ERROR",
      "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION",
      "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",
      nullptr,
      nullptr,
      "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",
  };
  static const char* const kWarnings[] = {
      "EFI_SUCCESS",
      "EFI_WARN_UNKNOWN_GLYPH",
      "EFI_WARN_DELETE_FAILURE",
      "EFI_WARN_WRITE_FAILURE",
      "EFI_WARN_BUFFER_TOO_SMALL",
      "EFI_WARN_STALE_DATA",
  };
  uint32_t code = status & ~kEfiErrorBit;
  if (EFI_ERROR(status)) {
    // The null test matters as much as the bound: code 29 is in range but unnamed, and a
    // std::string can't be built from null.
    if (code < std::size(kErrors) && kErrors[code]) return kErrors[code];
    return "EFI_ERROR(" + Hex(code, 1) + ")";
  }
  if (code < std::size(kWarnings)) return kWarnings[code];
  return "EFI_WARNING(" + Hex(code, 1) + ")";
}

const char* FlagName(sim::Region region) {
  switch (region) {
    case sim::Region::NotForwarded:
      return "not forwarded";
    case sim::Region::Unanswered:
      return "forwarded, nothing answered";
    case sim::Region::Unmapped:
      return "unmapped memory";
    // A Region without its own case also lands here and reads as unflagged.
    default:
      return "";
  }
}

}  // namespace cli
