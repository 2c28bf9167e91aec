#!/usr/bin/env bash
# `make bench`: host timings (Google Benchmark) and the image's figures under
# the emulator, written to BUILD/bench/report.json with a short table; then
# the differential run's costs (cold emulated boots, pairs per platform, host
# boots, a pair's cost over a cold boot's), to BUILD/bench/pairs.json.
# Usage: scripts/bench.sh BUILD
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
out=$build/bench
mkdir -p "$out"
for tool in biop-bench biop-figures biop-pairs; do
  [ -x "$build/bin/$tool" ] || { echo "bench: $build/bin/$tool missing" >&2; exit 1; }
done
"$build/bin/biop-bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_out="$out/benchmarks.json" --benchmark_out_format=json >"$out/benchmarks.txt" 2>&1
"$build/bin/biop-figures" --image "$build/image/BoardIoPei.te" \
  --benchmarks "$out/benchmarks.json" --out "$out/report.json"
# The differential run's costs, on one core.
echo "differential run, one core:"
pin=$(command -v taskset >/dev/null && echo "taskset -c 0" || true)
$pin "$build/bin/biop-pairs" --boards boards --images "$build/image" \
  --seconds "${BENCH_PAIR_SECONDS:-1}" --out "$out/pairs.json"
# The execution map's cost (make coverage), with against without.
if [ -x "$build/bin/biop-map-bench" ]; then
  $pin "$build/bin/biop-map-bench" --image "$build/image/BoardIoPei.te" \
    --seconds "${BENCH_MAP_SECONDS:-2}" --out "$out/map.json"
fi
# The fault campaign's costs, on one core.
if [ -x "$build/bin/biop-faultbench" ]; then
  echo "fault campaign, one core:"
  $pin "$build/bin/biop-faultbench" --boards boards --seconds "${BENCH_FAULT_SECONDS:-2}" \
    --out "$out/faults.json"
fi
