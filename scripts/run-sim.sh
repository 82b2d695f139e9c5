#!/usr/bin/env bash
# Builds the simulator program alone, as it ships (preset release, build preset sim: build/release),
# and runs one command on the simulated board, e.g. scripts/run-sim.sh -TEST. The test command builds
# everything else.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset sim >/dev/null
exec build/release/korv47xx-sim "$@"
