#!/usr/bin/env bash
# Builds the simulator program alone, lightly optimised (preset sim: build/sim), and runs one command on
# the simulated board, e.g. scripts/run-sim.sh -TEST. The shipped programs come from preset release;
# the test command builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
# Ninja where there is one (the test command installs it); a folder configured already keeps its own.
if [ ! -f build/sim/CMakeCache.txt ]; then
    if command -v ninja >/dev/null; then
        export CMAKE_GENERATOR=Ninja
    else
        export CMAKE_GENERATOR="Unix Makefiles"
    fi
fi
cmake --preset sim >/dev/null
cmake --build --preset sim >/dev/null
exec build/sim/korv47xx-sim "$@"
