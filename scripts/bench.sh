#!/usr/bin/env bash
# `make bench`: host timings (Google Benchmark) and the image's figures under
# the emulator, written to BUILD/bench/report.json with a short table; then
# the differential run's costs (a pair over a cold boot, on each board and its
# own platform), to BUILD/bench/pairs.json; then what a run costs as a whole
# (start-up, cost per register, the largest board), to BUILD/bench/costs.json;
# a closing line says which goals are met.
# Usage: scripts/bench.sh BUILD
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
out=$build/bench
mkdir -p "$out"
for tool in biop-bench biop-figures biop-pairs biop-costs; do
  [ -x "$build/bin/$tool" ] || { echo "bench: $build/bin/$tool missing" >&2; exit 1; }
done
"$build/bin/biop-bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_out="$out/benchmarks.json" --benchmark_out_format=json >"$out/benchmarks.txt" 2>&1
"$build/bin/biop-figures" --image "$build/image/BoardIoPei.te" \
  --benchmarks "$out/benchmarks.json" --out "$out/report.json"
# On the cores it is given: the caller's (taskset), or BENCH_CPU (a taskset
# list, e.g. "2" or "4-5").
pin=()
if [ -n "${BENCH_CPU:-}" ]; then
  command -v taskset >/dev/null || { echo "bench: BENCH_CPU needs taskset" >&2; exit 1; }
  pin=(taskset -c "$BENCH_CPU")
fi
echo "cores: ${BENCH_CPU:-$(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo all)}; load: $(uptime | sed 's/.*load average: //')"
"${pin[@]}" "$build/bin/biop-pairs" --boards boards --images "$build/image" \
  --seconds "${BENCH_PAIR_SECONDS:-8}" --out "$out/pairs.json" | tee "$out/pairs.txt"
# What a run costs as a whole; BENCH_BASE=<an older build folder> adds its
# boardsim's emulated run to the same rounds.
base=()
[ -n "${BENCH_BASE:-}" ] && base=(--base-boardsim "$BENCH_BASE/bin/boardsim")
"${pin[@]}" "$build/bin/biop-costs" --boardsim "$build/bin/boardsim" "${base[@]}" \
  --out "$out/costs.json" | tee "$out/costs.txt"
# The execution map's cost (make coverage), with against without.
if [ -x "$build/bin/biop-map-bench" ]; then
  "${pin[@]}" "$build/bin/biop-map-bench" --image "$build/image/BoardIoPei.te" \
    --seconds "${BENCH_MAP_SECONDS:-2}" --out "$out/map.json"
fi
# The fault campaign's costs, on one core.
if [ -x "$build/bin/biop-faultbench" ]; then
  echo "fault campaign, one core:"
  "${pin[@]}" "$build/bin/biop-faultbench" --boards boards --seconds "${BENCH_FAULT_SECONDS:-2}" \
    --out "$out/faults.json"
fi
# The closing line: every goal of the run, met or not.
goals=$(sed -n 's/^biop-[a-z]* goals: //p' "$out/pairs.txt" "$out/costs.txt" | paste -sd ';' -)
echo "goals: $goals"
case $goals in *"NOT met"*) echo "bench: some goals are not met" ;; *) echo "bench: every goal met" ;; esac
