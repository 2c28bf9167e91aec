// The image's figures for `make bench`: the TE image's size and writable
// bytes (from its section flags), and from one default boot under the
// emulator the instructions executed, the stack high-water mark and the
// accesses by kind; merged with the Google Benchmark timings into one report.
//
// biop-figures --image BoardIoPei.te --benchmarks benchmarks.json --out report.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "Emu.h"

namespace {

constexpr uint32_t kSectionWritable = 0x80000000;  // IMAGE_SCN_MEM_WRITE

std::string Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return "";
}

double ToNanoseconds(double value, const std::string& unit) {
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  return value;
}

std::string Time(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string imagePath = Arg(argc, argv, "--image");
  const std::string benchPath = Arg(argc, argv, "--benchmarks");
  const std::string outPath = Arg(argc, argv, "--out");
  if (imagePath.empty() || outPath.empty()) {
    std::cerr << "usage: biop-figures --image TE --out report.json [--benchmarks bench.json]\n";
    return 2;
  }
  nlohmann::json report;
  try {
    const emu::TeImage image = emu::LoadTeImage(imagePath);
    uint64_t writable = 0;
    nlohmann::json sections = nlohmann::json::array();
    for (const emu::TeSection& s : image.sections) {
      const bool w = (s.characteristics & kSectionWritable) != 0;
      const uint32_t bytes = std::max(s.virtualSize, s.sizeOfRawData);
      if (w) writable += bytes;
      sections.push_back({{"name", s.name},
                          {"characteristics", s.characteristics},
                          {"virtualSize", s.virtualSize},
                          {"rawSize", s.sizeOfRawData},
                          {"writable", w}});
    }
    report["image"] = {{"path", imagePath},
                       {"teBytes", image.file.size()},
                       {"writableBytes", writable},
                       {"sections", sections}};

    emu::EmuOptions options;
    options.image = image;
    const sim::RunResult run = emu::RunEmu(sim::Scenario{}, options);
    const emu::AccessCounts counts = emu::CountAccesses(run.trace);
    const auto region = [&](sim::Region r) {
      const auto it = counts.byRegion.find(r);
      return it == counts.byRegion.end() ? uint64_t{0} : it->second;
    };
    const uint64_t io = counts.ioReads + counts.ioWrites;
    const uint64_t pci = region(sim::Region::PciConfig);
    const uint64_t mmio = counts.memReads + counts.memWrites - pci;
    report["defaultBoot"] = {
        {"entryStatus", run.entryStatus},
        {"callbackStatus", run.callbackStatus ? nlohmann::json(*run.callbackStatus) : nullptr},
        {"instructions", run.instructions.value_or(0)},
        {"stackHighWaterBytes", run.stackBytes.value_or(0)},
        {"accesses",
         {{"io", io},
          {"pciConfig", pci},
          {"mmio", mmio},
          {"flagged", counts.flagged},
          {"total", counts.Total()}}}};
  } catch (const std::exception& e) {
    std::cerr << "biop-figures: " << e.what() << "\n";
    return 1;
  }

  nlohmann::json benchmarks = nlohmann::json::array();
  if (!benchPath.empty()) {
    std::ifstream in(benchPath);
    if (!in) {
      std::cerr << "biop-figures: cannot read " << benchPath << "\n";
      return 1;
    }
    const nlohmann::json b = nlohmann::json::parse(in);
    for (const auto& r : b.at("benchmarks")) {
      const std::string unit = r.value("time_unit", "ns");
      benchmarks.push_back({{"name", r.at("name")},
                            {"realTimeNs", ToNanoseconds(r.at("real_time"), unit)},
                            {"cpuTimeNs", ToNanoseconds(r.at("cpu_time"), unit)},
                            {"iterations", r.at("iterations")}});
    }
  }
  report["benchmarks"] = benchmarks;

  std::ofstream out(outPath);
  out << report.dump(2) << "\n";
  if (!out) {
    std::cerr << "biop-figures: cannot write " << outPath << "\n";
    return 1;
  }

  const auto& img = report["image"];
  const auto& boot = report["defaultBoot"];
  const auto& acc = boot["accesses"];
  std::printf("%-36s %14s\n", "figure", "value");
  std::printf("%-36s %14llu\n", "TE image bytes", img["teBytes"].get<unsigned long long>());
  std::printf("%-36s %14llu\n", "writable bytes", img["writableBytes"].get<unsigned long long>());
  std::printf("%-36s %14llu\n", "stack high-water bytes",
              boot["stackHighWaterBytes"].get<unsigned long long>());
  std::printf("%-36s %14llu\n", "instructions per default boot",
              boot["instructions"].get<unsigned long long>());
  for (const char* kind : {"io", "pciConfig", "mmio", "total"}) {
    std::printf("%-36s %14llu\n", (std::string("accesses per default boot: ") + kind).c_str(),
                acc[kind].get<unsigned long long>());
  }
  for (const auto& b : benchmarks) {
    std::printf("%-36s %14s\n", ("host: " + b["name"].get<std::string>()).c_str(),
                Time(b["realTimeNs"].get<double>()).c_str());
  }
  std::printf("report: %s\n", outPath.c_str());
  if (img["writableBytes"].get<uint64_t>() != 0) {
    std::fprintf(stderr, "biop-figures: the image has writable sections\n");
    return 1;
  }
  return 0;
}
