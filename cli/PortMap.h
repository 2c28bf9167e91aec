// The I/O port map of one run, laid out in the units of the SVG's viewBox:
// one lane per decode window (coloured by target and bridge, a dashed edge
// when it was open before the boot), one per device the boot set up (red when
// the bridge does not forward it), and a lane
// of marks at the ports of flagged accesses. The port axis keeps only the
// stretches where something lies, each scaled linearly and at least a
// readable width, so an 8-port window and a 256-port one are both visible;
// past as many stretches as fit, the closest ones fold together. The HTML page draws it and the
// JSON carries it, so a test can look for each band where the layout says it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report.h"

namespace cli {

struct AxisSegment {
  uint32_t first, last;  // ports
  int x, width;          // pixels
};
struct MapBand {
  std::string kind;                // "generic", "fixed" or "device"
  std::string bridge;              // "primary", "second", or "" for a device
  std::string name;                // the window's or device's name
  std::optional<unsigned> target;  // none for a device
  PortSpan ports;
  bool openedByBoot;
  std::string colour;  // "#RRGGBB", the band's fill
  std::string label;
  int x, y, width, height;
};
struct MapMark {
  uint16_t port;
  std::string access;  // "read 0x0080" ...
  std::string colour;
  int x, y, radius;  // centre
};
struct PortMap {
  int originX, originY;  // the map's top left corner in its own units (the SVG's viewBox)
  int width, height;
  int labelWidth;
  int axisY;
  std::vector<AxisSegment> axis;
  std::vector<MapBand> bands;
  std::vector<MapMark> marks;
};

inline constexpr const char* kDeviceColour = "#7F7F7F";  // a device the bridge forwards
inline constexpr const char* kFlagColour = "#D62728";    // a flagged access, a device it does not

// The fill of a window opened by this boot: by bridge ("primary" or "second")
// and target; any bridge but "primary" is the second's.
// Precondition: target < hw::lpc::kTargets.
std::string TargetColour(const std::string& bridge, unsigned target);

PortMap LayOutPortMap(const Report& report);
// The pixel column where `port` starts on the axis, and where it ends.
// Precondition: `axis` is a laid-out map's, and a segment of it holds `port`
// (a port outside every segment is measured on the last one).
int PortLeft(const std::vector<AxisSegment>& axis, uint32_t port);
int PortRight(const std::vector<AxisSegment>& axis, uint32_t port);
nlohmann::ordered_json PortMapJson(const PortMap& map);

}  // namespace cli
