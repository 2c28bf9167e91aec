// The image's figures for `make bench`: the TE image's size and writable
// bytes (from its section flags), and from one default boot under the
// emulator the instructions executed, the stack high-water mark and the
// accesses by kind; merged with the Google Benchmark timings into one report.
//
// biop-figures --image BoardIoPei.te --benchmarks benchmarks.json --out report.json
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Emu.h"
#include "FlagValue.h"

namespace {

constexpr uint32_t kSectionWritable = 0x80000000;  // IMAGE_SCN_MEM_WRITE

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

// A runaway image: the real image with a loop planted at its entry.
struct Runaway {
  const char* name;
  std::vector<uint8_t> code;
};
const Runaway kRunaways[] = {
    {"jmp .", {0xEB, 0xFE}},
    {"same-port out", {0xE6, 0x80, 0xEB, 0xFC}},                              // out 0x80, al
    {"same-address MMIO read", {0xA1, 0x00, 0x00, 0xD1, 0xFE, 0xEB, 0xF9}},   // mov eax, [MCHBAR]
    {"same-address MMIO write", {0xA3, 0x00, 0x00, 0xD1, 0xFE, 0xEB, 0xF9}},  // mov [MCHBAR], eax
    // again: mov edi, stack base; mov ecx, 0x8000; mov dx, 0x80; cld; rep insb; jmp again
    {"rep insb from one port",
     {0xBF, 0x00, 0x00, 0xF1, 0xFE, 0xB9, 0x00, 0x80, 0x00, 0x00, 0x66, 0xBA, 0x80, 0x00, 0xFC,
      0xF3, 0x6C, 0xEB, 0xED}},
    // Loops that load segment registers, each load as flat as before:
    // again: mov ax, ds; mov ds, ax; mov es, ax; mov fs, ax; mov gs, ax; jmp again
    {"segment loads", {0x8C, 0xD8, 0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8, 0xEB, 0xF4}},
    // again: call next; next: pop eax; sub eax, 5; push cs; push eax; retf
    {"lret", {0xE8, 0x00, 0x00, 0x00, 0x00, 0x58, 0x83, 0xE8, 0x05, 0x0E, 0x50, 0xCB}},
    // again: call next; next: pop eax; sub eax, 5; pushfd; push cs; push eax; iret
    {"iret", {0xE8, 0x00, 0x00, 0x00, 0x00, 0x58, 0x83, 0xE8, 0x05, 0x9C, 0x0E, 0x50, 0xCF}},
    // again: push ss; pop ss; jmp again
    {"pop ss", {0x16, 0x17, 0xEB, 0xFC}},
};
// Seconds a runaway may take to its verdict under the default bounds.
constexpr double kVerdictLimitSeconds = 10;

// Seconds from the start of each runaway's boot to its error, with the
// default bounds; the error itself.
nlohmann::json TimeToVerdict(const emu::TeImage& image) {
  static_assert(emu::kStackBase == 0xFEF10000, "the rep insb loop writes at the stack's base");
  nlohmann::json rows = nlohmann::json::array();
  for (const Runaway& r : kRunaways) {
    emu::EmuOptions options;
    options.image = image;
    options.patches.push_back({image.EntryAddress(), r.code});
    const auto start = std::chrono::steady_clock::now();
    const emu::EmuOutcome out = emu::TryRunEmu(sim::Scenario{}, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (out.result) throw std::runtime_error(std::string("the runaway '") + r.name + "' completed");
    rows.push_back({{"loop", r.name}, {"seconds", took.count()}, {"verdict", out.error}});
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string imagePath = biop::FlagValue(argc, argv, "--image");
  const std::string benchPath = biop::FlagValue(argc, argv, "--benchmarks");
  const std::string outPath = biop::FlagValue(argc, argv, "--out");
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
    report["runawayTimeToVerdict"] = TimeToVerdict(image);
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
  // Every loop kind is timed; the worst is the one this run measured slowest.
  double worst = 0;
  std::string worstLoop;
  for (const auto& r : report["runawayTimeToVerdict"]) {
    const double seconds = r["seconds"].get<double>();
    if (seconds >= worst) {
      worst = seconds;
      worstLoop = r["loop"].get<std::string>();
    }
    std::printf("%-44s %6.3f s\n", ("runaway to verdict: " + r["loop"].get<std::string>()).c_str(),
                seconds);
  }
  std::printf("%-44s %6.3f s (limit %.0f s)\n", ("runaway to verdict: worst, " + worstLoop).c_str(),
              worst, kVerdictLimitSeconds);
  std::printf("report: %s\n", outPath.c_str());
  if (worst > kVerdictLimitSeconds) {
    std::fprintf(stderr, "biop-figures: a runaway image took %.1f s to its verdict\n", worst);
    return 1;
  }
  if (img["writableBytes"].get<uint64_t>() != 0) {
    std::fprintf(stderr, "biop-figures: the image has writable sections\n");
    return 1;
  }
  return 0;
}
