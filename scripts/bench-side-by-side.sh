#!/usr/bin/env bash
# Benchmark of a station: one realtime -CF alone against two started together on two boards, each run
# choosing its own with KORV47XX_BRIDGE. Side by side, the two take about the time of one.
# Usage: scripts/bench-side-by-side.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-setup.sh
cp examples/TQ4702.cfg "$work/TQ4702.cfg"
mkdir -p "$work/a" "$work/b"
cp examples/TQ4702.cfg "$work/a/TQ4702.cfg"
cp examples/TQ4702.cfg "$work/b/TQ4702.cfg"
printf '[bridge]\nrealtime = 1\n' >"$work/a.ini"
printf '[bridge]\nrealtime = 1\n' >"$work/b.ini"
boards="$work/a.ini:$work/b.ini"
one="KORV47XX_SIM_BOARD=$boards KORV47XX_BRIDGE=TQ0001A $sim -CF $work/TQ4702.cfg >/dev/null"
# Each run reads its own copy of the CFG file: the extraction files are written beside them.
two="KORV47XX_SIM_BOARD=$boards KORV47XX_BRIDGE=TQ0001A $sim -CF $work/a/TQ4702.cfg >/dev/null &
KORV47XX_SIM_BOARD=$boards KORV47XX_BRIDGE=TQ0002A $sim -CF $work/b/TQ4702.cfg >/dev/null & wait"
hyperfine --warmup 2 --runs 15 -n "one -CF" "$one" -n "two -CF side by side on two boards" "$two"
