#!/usr/bin/env bash
# Benchmark of -CF on the simulated board: the tool's own work against the pauses it must make.
# Usage: scripts/bench-cf.sh [other build of korv47xx-sim ...]
# Virtual time: the pauses advance the board clock at once, so the run time is the tool's own work.
# Real time (realtime = 1): the run time minus the pauses' floor is the tool's own work.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-setup.sh
# The extraction file is written beside the CFG file: keep both in the scratch folder.
cp examples/TQ4702.cfg "$work/TQ4702.cfg"
# The floor on the default board (a TQ4702 at 0x1B, the file's model, so no question): the discovery
# probe and the identification read wait 2 ms each, the 53 keyed writes 10 ms each, the hardware CRC
# 100 ms and its two result reads 2 ms each: 4 + 530 + 100 + 4.
echo "floor of the pauses: 638 ms"
# User + System of the virtual-time run is the CPU time of the whole process.
# Virtual time is a few milliseconds a run: many runs, so that a busy machine's noise averages out.
mapfile -d '' commands < <(bench_commands virtual -CF "$work/TQ4702.cfg")
hyperfine -N --warmup 10 --runs 300 "${commands[@]}"
mapfile -d '' commands < <(bench_commands real -CF "$work/TQ4702.cfg")
hyperfine -N --warmup 3 --runs 20 "${commands[@]}"
