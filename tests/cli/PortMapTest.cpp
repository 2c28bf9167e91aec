// The port map's layout: any number of stretches stays on the map, each
// readable, every flagged port access visible; and its colours stand out
// from the white page.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/PortMap.h"

namespace {

// A run that touched `ports` ports nothing forwards, spread over the port space.
sim::RunResult Touching(unsigned ports) {
  sim::RunResult r;
  r.callbackRan = false;
  for (unsigned i = 0; i < ports; ++i) {
    const uint32_t port = (0x100 + i * 0x137) & 0xFFFF;
    r.trace.push_back(
        {sim::Space::Io, sim::Op::Read, 1, port, 0xFF, 1, sim::Region::NotForwarded, ""});
  }
  return r;
}

TEST(PortMap, ManyStretchesStayReadableAndEveryMarkVisible) {
  for (unsigned ports : {1u, 20u, 200u}) {
    SCOPED_TRACE(ports);
    const sim::RunResult run = Touching(ports);
    const cli::Report report = cli::BuildReport(run, {});
    const cli::PortMap map = cli::LayOutPortMap(report);
    ASSERT_FALSE(map.axis.empty());
    int right = map.labelWidth;
    for (const cli::AxisSegment& a : map.axis) {
      EXPECT_GE(a.width, 24) << cli::Hex(a.first, 4);
      EXPECT_GT(a.x, right) << cli::Hex(a.first, 4);  // in order, apart
      right = a.x + a.width;
    }
    EXPECT_LE(right, map.width);
    ASSERT_EQ(map.marks.size(), ports);
    for (const cli::MapMark& m : map.marks) {
      const cli::AxisSegment* on = nullptr;
      for (const cli::AxisSegment& a : map.axis)
        if (m.port >= a.first && m.port <= a.last) on = &a;
      ASSERT_NE(on, nullptr) << cli::Hex(m.port, 4);
      EXPECT_GE(m.x, on->x);
      EXPECT_LE(m.x, on->x + on->width);
    }
  }
}

double Luminance(const std::string& colour) {
  double sum = 0;
  const double weight[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoul(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    sum += weight[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

TEST(PortMap, EveryBandColourStandsOutFromWhite) {
  std::vector<std::string> colours = {cli::kDeviceColour, cli::kFlagColour};
  for (const char* bridge : {"primary", "second"}) {
    for (unsigned t = 0; t < hw::lpc::kTargets; ++t)
      colours.push_back(cli::TargetColour(bridge, t));
  }
  for (const std::string& c : colours) {
    const double contrast = (1.0 + 0.05) / (Luminance(c) + 0.05);  // against white
    EXPECT_GE(contrast, 3.0) << c;
  }
}

}  // namespace
