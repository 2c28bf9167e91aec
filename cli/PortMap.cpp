/*
 * Lays out a report's decode windows, devices and flagged I/O accesses on one shared port axis,
 * and writes that layout as JSON. LayOutPortMap first lists the bands without positions, because
 * the axis can be built only once all spans are known; it then reads pixel columns back from that
 * axis. PortLeft and PortRight both go through SegmentOf and Column, so bands and marks at one
 * port line up. PortMapJson computes no positions, it copies the finished ones.
 */
#include "PortMap.h"

#include <algorithm>
#include <bit>

namespace cli {

namespace {

using ojson = nlohmann::ordered_json;

constexpr int kMapWidth = 1200;
constexpr int kLabelWidth = 560;
constexpr int kAxisLeft = kLabelWidth + 10;
constexpr int kAxisRight = kMapWidth - 20;
constexpr int kAxisY = 34;  // the axis line; tick labels above it
constexpr int kFirstLaneY = 48;
constexpr int kLaneHeight = 24;
constexpr int kBandHeight = 16;
constexpr int kMinBandWidth = 4;
constexpr int kSegmentGap = 16;
constexpr int kMinSegmentWidth = 24;  // every stretch stays wide enough to read
constexpr int kMarkRadius = 5;
constexpr uint32_t kMergeGap = 0x40;  // stretches closer than this share one segment
constexpr uint32_t kSegmentAlign = 0x10;

// Target colours, primary bridge then second bridge; each at least 3:1
// against the white page.
constexpr const char* kTargetColour[2][4] = {{"#1F77B4", "#2A7D2A", "#8A56B8", "#C2187A"},
                                             {"#0B7A8A", "#7A7A00", "#8C564B", "#C0500A"}};

// Takes the spans by value in order to sort them: with ascending starts, a span can join only the
// last segment, so one pass is enough. No spans give an empty axis, and the division by `total` is
// then not reached.
std::vector<AxisSegment> AxisFor(std::vector<PortSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const PortSpan& a, const PortSpan& b) { return a.first < b.first; });
  std::vector<AxisSegment> axis;
  for (const PortSpan& s : spans) {
    // Rounded outwards to 16-port edges: 0x2E..0x2F becomes 0x20..0x2F. The masks need
    // kSegmentAlign to be a power of two.
    const uint32_t first = s.first & ~(kSegmentAlign - 1), last = s.last | (kSegmentAlign - 1);
    // After a segment ending at 0x6F, a start of 0xA0 joins it (the limit is 0xAF), while 0xB0
    // opens a new one.
    if (!axis.empty() && first <= axis.back().last + kMergeGap) {
      axis.back().last = std::max(axis.back().last, last);
    } else {
      axis.push_back({first, last, 0, 0});
    }
  }
  // Past as many stretches as fit at their least width, the two closest
  // neighbours fold into one, scaled linearly, so every port stays on the axis.
  const size_t fit = (kAxisRight - kAxisLeft + kSegmentGap) / (kMinSegmentWidth + kSegmentGap);
  // Here fit is (610 + 16) / (24 + 16) = 15. A sixteenth stretch would make `room` below negative.
  // On a tie the leftmost pair folds.
  while (axis.size() > fit) {
    size_t closest = 0;
    for (size_t i = 1; i + 1 < axis.size(); ++i) {
      if (axis[i + 1].first - axis[i].last < axis[closest + 1].first - axis[closest].last)
        closest = i;
    }
    axis[closest].last = axis[closest + 1].last;
    axis.erase(axis.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
  }
  // Beyond its least width, a stretch grows with the logarithm of its ports,
  // rounded down: their count's binary digits (1 + log2 of a power of two).
  // Whole digits, so that the program need not load the maths library.
  std::vector<double> weight;
  double total = 0;
  for (const AxisSegment& a : axis) {
    weight.push_back(static_cast<double>(std::bit_width(a.last - a.first + 1)));
    total += weight.back();
  }
  // The pixels left after gaps and least widths. For segments of 16 and 256 ports, room is 546 and
  // the weights are 5 and 9, so the widths are 24 + 195 = 219 and 24 + 351 = 375. Shares are
  // rounded down, so the axis does not run past kAxisRight.
  const int room = kAxisRight - kAxisLeft - kSegmentGap * static_cast<int>(axis.size() - 1) -
                   kMinSegmentWidth * static_cast<int>(axis.size());
  int x = kAxisLeft;
  for (size_t i = 0; i < axis.size(); ++i) {
    axis[i].x = x;
    axis[i].width = kMinSegmentWidth + static_cast<int>(room * weight[i] / total);
    x += axis[i].width + kSegmentGap;
  }
  return axis;
}

const AxisSegment& SegmentOf(const std::vector<AxisSegment>& axis, uint32_t port) {
  for (const AxisSegment& a : axis)
    if (port >= a.first && port <= a.last) return a;
  return axis.back();  // every port laid out lies in a segment
}

// An offset equal to the segment's port count gives its right edge. PortRight passes one more than
// PortLeft, so a port ends where the next one in the segment starts.
int Column(const AxisSegment& a, uint64_t offset) {
  return a.x + static_cast<int>(offset * static_cast<uint64_t>(a.width) / (a.last - a.first + 1));
}

}  // namespace

std::string TargetColour(const std::string& bridge, unsigned target) {
  return kTargetColour[bridge == "primary" ? 0 : 1][target];
}

int PortLeft(const std::vector<AxisSegment>& axis, uint32_t port) {
  const AxisSegment& a = SegmentOf(axis, port);
  return Column(a, port - a.first);
}

int PortRight(const std::vector<AxisSegment>& axis, uint32_t port) {
  const AxisSegment& a = SegmentOf(axis, port);
  return Column(a, port - a.first + 1);
}

PortMap LayOutPortMap(const Report& report) {
  PortMap map{0, 0, kMapWidth, 0, kLabelWidth, kAxisY, {}, {}, {}};
  for (const DecodeWindow& w : report.windows) {
    map.bands.push_back({WindowKindName(w.kind), w.bridge, w.name, w.target, w.ports,
                         w.openedByBoot, TargetColour(w.bridge, w.target),
                         PortsText(w.ports) + " -> target " + std::to_string(w.target) + " (" +
                             w.bridge + ") " +
                             (w.kind == WindowKind::Fixed ? "fixed " + w.name : "generic range") +
                             (w.openedByBoot ? ", opened by this boot" : ", open before"),
                         0, 0, 0, 0});
  }
  for (const DeviceCheck& d : report.devices) {
    map.bands.push_back(
        {"device", "", d.device, std::nullopt, d.ports, false,
         d.Reachable() ? kDeviceColour : kFlagColour,
         d.Reachable() ? PortsText(d.ports) + " " + d.device : "warning: " + d.Warning(), 0, 0, 0,
         0});
  }
  std::vector<PortSpan> spans;
  for (const MapBand& b : map.bands) spans.push_back(b.ports);
  // Points into report.flagged. Memory accesses have no port and get no mark; a port flagged twice
  // gets two marks on the same spot.
  std::vector<const sim::TraceEntry*> flaggedPorts;
  for (const sim::TraceEntry& e : report.flagged) {
    if (e.space == sim::Space::Io) {
      flaggedPorts.push_back(&e);
      spans.push_back({static_cast<uint16_t>(e.address), static_cast<uint16_t>(e.address), 1});
    }
  }
  map.axis = AxisFor(spans);

  int y = kFirstLaneY;
  for (MapBand& b : map.bands) {
    b.x = PortLeft(map.axis, b.ports.first);
    // One port of a 256-port segment 375 pixels wide covers 1 or 2 pixels, so it is widened to 4.
    // At the segment's end it may overhang, but stays within the gap.
    b.width = std::max(PortRight(map.axis, b.ports.last) - b.x, kMinBandWidth);
    b.y = y + (kLaneHeight - kBandHeight) / 2;
    b.height = kBandHeight;
    y += kLaneHeight;
  }
  for (const sim::TraceEntry* e : flaggedPorts) {
    const int left = PortLeft(map.axis, e->address), right = PortRight(map.axis, e->address);
    map.marks.push_back(
        {static_cast<uint16_t>(e->address),
         std::string(e->op == sim::Op::Read ? "read " : "write ") + Hex(e->address, 4), kFlagColour,
         (left + right) / 2, y + kLaneHeight / 2, kMarkRadius});
  }
  // All marks share one lane, added only if there are any: two bands alone give height 108, with
  // marks 132.
  if (!flaggedPorts.empty()) y += kLaneHeight;
  map.height = y + kLaneHeight / 2;
  return map;
}

ojson PortMapJson(const PortMap& map) {
  // Starting from array() makes an empty list print as [] rather than null.
  ojson axis = ojson::array();
  for (const AxisSegment& a : map.axis) {
    axis.push_back(
        {{"first", Hex(a.first, 4)}, {"last", Hex(a.last, 4)}, {"x", a.x}, {"width", a.width}});
  }
  ojson bands = ojson::array();
  for (const MapBand& b : map.bands) {
    bands.push_back({{"kind", b.kind},
                     {"bridge", b.bridge},
                     {"name", b.name},
                     {"target", b.target ? ojson(*b.target) : ojson(nullptr)},
                     {"first", Hex(b.ports.first, 4)},
                     {"last", Hex(b.ports.last, 4)},
                     {"openedByBoot", b.openedByBoot},
                     {"colour", b.colour},
                     {"label", b.label},
                     {"x", b.x},
                     {"y", b.y},
                     {"width", b.width},
                     {"height", b.height}});
  }
  ojson marks = ojson::array();
  for (const MapMark& m : map.marks) {
    marks.push_back({{"port", Hex(m.port, 4)},
                     {"access", m.access},
                     {"colour", m.colour},
                     {"x", m.x},
                     {"y", m.y},
                     {"radius", m.radius}});
  }
  return {{"originX", map.originX}, {"originY", map.originY}, {"width", map.width},
          {"height", map.height},   {"axis", axis},           {"bands", bands},
          {"marks", marks}};
}

}  // namespace cli
