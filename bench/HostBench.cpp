// Timings of the module's hot paths in the host build, on the board and PEI
// core models. The models' traces are cleared every iteration so that memory
// stays flat; that clearing is part of each figure.
#include <benchmark/benchmark.h>

#include <optional>

#include "board/BoardIo.h"
#include "decode/GenericIoRange.h"
#include "decode/IoDecode.h"
#include "decode/RangeTracking.h"
#include "sim/HostRun.h"
#include "support/TrackedRequest.h"

namespace {

// The whole default boot: models built, entry, callback, state collected.
void HostBoot(benchmark::State& state) {
  const sim::Scenario scenario;
  for (auto _ : state) {
    sim::RunResult r = sim::RunHost(scenario, &_ModuleEntryPoint);
    benchmark::DoNotOptimize(r.entryStatus);
  }
}
BENCHMARK(HostBoot)->Unit(benchmark::kMicrosecond);

// A board after its first boot: tracking HOB and windows in place.
struct Booted {
  sim::HostPei host{sim::Scenario{}};
  Booted() {
    host.CallEntry(&_ModuleEntryPoint);
    host.Board().AccessTrace().Clear();
  }
};

// Times Operation again and again on one booted board, once it has done
// whatever its first call changes.
template <typename Operation>
void OnBootedBoard(benchmark::State& state, Operation operation) {
  Booted b;
  operation();
  b.host.Board().AccessTrace().Clear();
  for (auto _ : state) {
    benchmark::DoNotOptimize(operation());
    b.host.Board().AccessTrace().Clear();
  }
}

// Times Operation on fresh models, rebuilt untimed before every iteration.
template <typename Operation>
void OnFreshModels(benchmark::State& state, Operation operation) {
  std::optional<sim::HostPei> host;
  for (auto _ : state) {
    state.PauseTiming();
    host.reset();
    host.emplace(sim::Scenario{});
    state.ResumeTiming();
    benchmark::DoNotOptimize(operation());
  }
}

EFI_STATUS BoardSecondRequest() { return RequestTrackedIoRange(TrackedRequest(0x2E0, 0x32), 0xFF); }

// The board's second tracked request again: HOB walk, merge, nothing to program.
void RequestTrackedIoRangeRecorded(benchmark::State& state) {
  OnBootedBoard(state, BoardSecondRequest);
}
BENCHMARK(RequestTrackedIoRangeRecorded);

// The board's first tracked request on fresh models: HOB lookup and
// creation, merge, one range programmed.
void RequestTrackedIoRangeFirst(benchmark::State& state) {
  OnFreshModels(state, BoardSecondRequest);
}
BENCHMARK(RequestTrackedIoRangeFirst);

// A generic range that is already open: read, compare, return.
void SetGenericIoRangeOpen(benchmark::State& state) {
  OnBootedBoard(state, [] { return SetGenericIoRangeFor(0x2E0, 0x0020); });
}
BENCHMARK(SetGenericIoRangeOpen);

// A new generic range on target 0: validity, claim test, slot, three writes.
void SetGenericIoRangeNew(benchmark::State& state) {
  OnFreshModels(state, [] { return SetGenericIoRangeFor(0x400, 0x0010); });
}
BENCHMARK(SetGenericIoRangeNew);

// A fixed decode that is already in place: both registers read, nothing written.
void SetIoDecodeUnchanged(benchmark::State& state) {
  OnBootedBoard(state, [] { return SetIoDecode(0x3F8, 0, 0x06); });
}
BENCHMARK(SetIoDecodeUnchanged);

}  // namespace

BENCHMARK_MAIN();
