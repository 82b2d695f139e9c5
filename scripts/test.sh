#!/usr/bin/env bash
# The test command: installs what is missing, builds both programs, runs every test, then makes the
# release files and checks them.
# - Windows: the cross build, its tests under wine (build/wine; the FT4222 sweep in a prefix of its
#   own beside the rest).
# - Linux: the native build under AddressSanitizer and UndefinedBehaviorSanitizer and its tests, two
#   at a time; the fuzz targets replay their corpora and fuzz briefly (scripts/fuzz.sh alone runs
#   longer campaigns); the release build.
# - The release files (scripts/package.sh), signed with a throwaway certificate so that the signing
#   steps are known to work, and checked: archives, Debian package (lintian), installer under wine.
# The builds run one after the other, each on both processors. What mostly waits runs beside them as
# soon as what it needs is built: the Windows tests (wine mostly waits for its processes to start),
# the release files and their checks (in a wine prefix of their own, build/wine-packages), and the
# fuzzing, beside the native build and tests. Each of those has its output in build/logs/<name>.log,
# shown when it fails. Nothing is built twice. Everything it makes lives under build/, and it ends
# every wineserver it started, also when a step fails. At the end it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/logs
export WINEPREFIX="$PWD/build/wine"
prefixes=("$WINEPREFIX" "$PWD/build/wine-packages" "$PWD/build/windows/wine-sweep")
besides=()

# Whether a stage beside still runs: its session's leader, and still a session's leader.
running_beside() {
    local session fields
    session=$(cat "build/logs/$1.session" 2>/dev/null) && [ -n "$session" ] &&
        read -r -a fields <"/proc/$session/stat" 2>/dev/null && [ "${fields[5]}" = "$session" ]
}

# The whole machine's processor time (/proc/stat, in its ticks): busy, taken by other guests of a
# shared host (steal), idle. On a shared virtual machine the steal says how far the times are its own.
machine_ticks() {
    local fields
    read -r -a fields </proc/stat
    echo "$((fields[1] + fields[2] + fields[3] + fields[6] + fields[7])) ${fields[8]:-0} $((fields[4] + fields[5]))"
}
ticks_at_start=$(machine_ticks 2>/dev/null || echo "")
timings=()
finish() {
    local status=$? name prefix busy0 steal0 idle0 busy1 steal1 idle1 ticks_now hz
    trap - EXIT INT TERM HUP
    for name in "${besides[@]}"; do
        if [ ! -s "build/logs/$name.status" ] && running_beside "$name"; then
            # Stopped early: the stage and what it started go too.
            kill -- "-$(cat "build/logs/$name.session")" 2>/dev/null || true
        fi
    done
    for prefix in "${prefixes[@]}"; do
        if [ -d "$prefix" ]; then
            WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 </dev/null || true
        fi
    done
    if [ ${#timings[@]} -gt 0 ]; then
        echo "Time per stage:"
        printf '  %s\n' "${timings[@]}"
        if [ -n "$ticks_at_start" ] && ticks_now=$(machine_ticks 2>/dev/null); then
            read -r busy0 steal0 idle0 <<<"$ticks_at_start"
            read -r busy1 steal1 idle1 <<<"$ticks_now"
            hz=$(getconf CLK_TCK)
            printf '  the machine meanwhile: %d s busy, %d s taken by other guests (steal), %d s idle\n' \
                $(((busy1 - busy0) / hz)) $(((steal1 - steal0) / hz)) $(((idle1 - idle0) / hz))
        fi
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The processor time of this shell's finished children, in seconds, into $cpu (through the file
# given): on a busy machine it tells what a stage costs better than the time it took. (Called as it
# is, not in $(...): a subshell's times count only its own children.)
child_cpu() {
    times >"$1"
    cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
        "$1")
}

stage() {
    local name=$1 start=$SECONDS cpu_before
    shift
    child_cpu build/.times
    cpu_before=$cpu
    "$@"
    child_cpu build/.times
    timings+=("$(printf '%-26s %4d s, processor %4d s' "$name" $((SECONDS - start)) $((cpu - cpu_before)))")
}

# A stage beside the others, in a session of its own (setsid), which an early end stops with whatever
# it started. It is no child of this script (the subshell ends at once), so that its processor time,
# which it counts itself, stays out of the stages measured meanwhile. (wine's server is no child of
# it either: its processor time is not counted.)
run_beside() {
    local name=$1 start=$SECONDS status
    shift
    echo $$ >"build/logs/$name.session"
    "$@" </dev/null >"build/logs/$name.log" 2>&1
    status=$?
    child_cpu "build/logs/$name.times"
    echo "$((SECONDS - start)) $cpu $status" >"build/logs/$name.status"
}
export -f run_beside child_cpu
beside() {
    rm -f "build/logs/$1".{session,status,times}
    besides+=("$1")
    (setsid bash -c 'run_beside "$@"' run_beside "$@" &)
}

# Waits for a stage beside to end; its time and processor time go with the others'.
wait_beside() {
    local name=$1 label=$2 start=$SECONDS took used status
    while [ ! -s "build/logs/$name.status" ] && running_beside "$name"; do
        sleep 1
    done
    read -r took used status <"build/logs/$name.status" 2>/dev/null || status=
    timings+=("$(printf '%-26s %4d s, processor %4d s (beside; then waited %d s)' "$label" "${took:-0}" \
        "${used:-0}" $((SECONDS - start)))")
    if [ "$status" != 0 ]; then
        tail -n 200 "build/logs/$name.log"
        echo "$label failed: build/logs/$name.log"
        exit 1
    fi
    tail -n 4 "build/logs/$name.log"
}

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

stage "install what is missing" scripts/install-deps.sh
stage "Windows build" build windows
beside windows-tests sh -c 'scripts/wine-run --boot && ctest --preset windows'
stage "release build" build release
beside release-files env WINEPREFIX="$PWD/build/wine-packages" scripts/package.sh --throwaway-certificate
# The fuzzing from here, beside the native build too: begun after it, it outlasted the native tests by
# a minute in which one processor waited.
beside fuzz scripts/fuzz.sh 10
stage "native build" build native
stage "native tests" ctest --preset native
wait_beside fuzz "fuzz: corpora, 10 s each"
wait_beside release-files "release files and checks"
wait_beside windows-tests "Windows tests under wine"
