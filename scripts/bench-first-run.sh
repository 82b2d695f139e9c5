#!/usr/bin/env bash
# Benchmark of a newcomer's first command: scripts/run-sim.sh -TEST on a fresh copy of the committed
# tree, without build/ and without a compiler cache, so each run configures and builds the simulator
# program from nothing. Given a revision (say, one from before a change of the build), measures that
# one's first run the same way after this one's.
# Usage: scripts/bench-first-run.sh [REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the shell may hold for the builds here (ccache, a board of its own) is no newcomer's.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER KORV47XX_SIM_BOARD
export XDG_DATA_HOME="$work/data"
args=()
for revision in HEAD "$@"; do
    tree="$work/$(git rev-parse --short "$revision")"
    mkdir -p "$tree"
    git archive "$revision" | tar -x -C "$tree"
    args+=(-n "first run of $revision" --prepare "rm -rf $tree/build $XDG_DATA_HOME" "$tree/scripts/run-sim.sh -TEST")
done
hyperfine --runs 3 "${args[@]}"
