# Sourced by the bench-*.sh scripts: hyperfine, the simulator program as it ships (preset release,
# build/release), a scratch folder ($work) with two default boards, one in virtual time
# ($work/virtual.ini) and one whose pauses really wait ($work/real.ini), and the programs to compare:
# $sim, then each other build of korv47xx-sim given on the command line (say, one from before a change
# of compiler flags), measured the same way, one after the other.
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine; }
cmake --preset release >/dev/null
cmake --build --preset release --target korv47xx-sim >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
sim="$PWD/build/release/korv47xx-sim"
programs=("$sim")
for other in "$@"; do
    programs+=("$(realpath "$other")")
done
KORV47XX_SIM_BOARD="$work/virtual.ini" "$sim" -H >/dev/null || true
printf '[bridge]\nrealtime = 1\n' >"$work/real.ini"

# hyperfine's arguments for one command line (after the board, "virtual" or "real") of each program.
bench_commands() {
    local board=$1 program
    shift
    local label="virtual time"
    [ "$board" = virtual ] || label="realtime = 1"
    for program in "${programs[@]}"; do
        local name=""
        [ "$program" = "$sim" ] || name=" ($program)"
        printf '%s\0' -n "$label$name" "env KORV47XX_SIM_BOARD=$work/$board.ini $program $*"
    done
}
