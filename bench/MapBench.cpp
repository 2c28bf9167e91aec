// The execution map's cost: boots of the default board on the default image
// with the map and without it, in the same run, alternating so that both
// meet the same load. Cold boots (a new engine each, as boardsim makes) and
// warm ones (one engine reused, its translated code cached: where the map's
// hook weighs most). Prints each and the ratio; --out writes them as JSON.
// Usage: biop-map-bench --image TE [--seconds S] [--out FILE]
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "emu/Emu.h"
#include "emu/Engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Mean microseconds of one boot, of `boot` against `mapped`, alternated for
// `seconds` in all.
template <typename Plain, typename Mapped>
std::pair<double, double> Alternate(double seconds, Plain plain, Mapped mapped) {
  double tPlain = 0, tMapped = 0;
  uint64_t n = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end || n < 20) {
    auto t0 = Clock::now();
    plain();
    auto t1 = Clock::now();
    mapped();
    auto t2 = Clock::now();
    tPlain += std::chrono::duration<double, std::micro>(t1 - t0).count();
    tMapped += std::chrono::duration<double, std::micro>(t2 - t1).count();
    ++n;
  }
  return {tPlain / static_cast<double>(n), tMapped / static_cast<double>(n)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string image, outPath;
  double seconds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--image") {
      image = argv[i + 1];
    } else if (a == "--seconds") {
      seconds = std::stod(argv[i + 1]);
    } else if (a == "--out") {
      outPath = argv[i + 1];
    }
  }
  if (image.empty()) {
    std::fprintf(stderr, "usage: biop-map-bench --image TE [--seconds S] [--out FILE]\n");
    return 2;
  }
  try {
    const emu::TeImage te = emu::LoadTeImage(image);
    const sim::Scenario board;
    emu::ExecutionMap coldMap, warmMap;
    emu::EmuOptions plain, mapped;
    plain.image = mapped.image = te;
    mapped.map = &coldMap;
    const auto cold = Alternate(
        seconds / 2, [&] { (void)emu::RunEmu(board, plain); },
        [&] { (void)emu::RunEmu(board, mapped); });
    emu::Engine plainEngine(te), mappedEngine(te, {}, emu::Engine::kDefaultArenaBytes, &warmMap);
    const auto warm = Alternate(
        seconds / 2, [&] { (void)plainEngine.Run(board); }, [&] { (void)mappedEngine.Run(board); });
    nlohmann::json out;
    for (const auto& [name, t] : {std::pair{"cold", cold}, std::pair{"warm", warm}}) {
      std::printf("execution map, %s boot: %.1f us without, %.1f us with, %.2fx\n", name, t.first,
                  t.second, t.second / t.first);
      out[name] = {{"withoutUs", t.first}, {"withUs", t.second}, {"ratio", t.second / t.first}};
    }
    if (!outPath.empty()) std::ofstream(outPath) << out.dump(2) << "\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "biop-map-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
