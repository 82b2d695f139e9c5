#!/usr/bin/env bash
# Builds the Linux programs and runs one command on the simulated board, e.g. scripts/run-sim.sh -TEST
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
exec build/native/korv47xx-sim "$@"
