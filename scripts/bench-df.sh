#!/usr/bin/env bash
# Benchmark of -DF on the simulated board: the tool's own work against the pauses it must make.
# Usage: scripts/bench-df.sh [other build of korv47xx-sim ...]
# Virtual time: the pauses advance the board clock at once, so the run time is the tool's own work.
# Real time (realtime = 1): the run time minus the pauses' floor is the tool's own work.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-setup.sh
# The floor on the default board (chip at 0x1B): the discovery probe and the identification read
# each wait 2 ms, then 64 reads of 2 ms.
echo "floor of the pauses: 132 ms"
# User + System of the virtual-time run is the CPU time of the whole process.
# Virtual time is a few milliseconds a run: many runs, so that a busy machine's noise averages out.
mapfile -d '' commands < <(bench_commands virtual -DF)
hyperfine -N --warmup 10 --runs 300 "${commands[@]}"
mapfile -d '' commands < <(bench_commands real -DF)
hyperfine -N --warmup 3 --runs 30 "${commands[@]}"
