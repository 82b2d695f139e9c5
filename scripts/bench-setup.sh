# Sourced by the bench-*.sh scripts: hyperfine, a release build of the simulator program, a scratch
# folder ($work) with two default boards, one in virtual time ($work/virtual.ini) and one whose pauses
# really wait ($work/real.ini), and $sim.
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine; }
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORV_TESTS=OFF >/dev/null
cmake --build build/bench -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
sim="$PWD/build/bench/korv47xx-sim"
KORV47XX_SIM_BOARD="$work/virtual.ini" "$sim" -H >/dev/null || true
printf '[bridge]\nrealtime = 1\n' >"$work/real.ini"
