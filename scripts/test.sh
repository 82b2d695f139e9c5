#!/usr/bin/env bash
# The test command: installs what is missing, builds both programs, runs every test, then makes the
# release files and checks them.
# - Windows: the cross build, its tests under wine in one prefix (build/wine). Wine mostly waits for
#   its processes to start, so these tests run in the background, beside the Linux stages that keep
#   the processors busy; their output goes to build/windows/tests.log, shown when they fail.
# - Linux: the native build under AddressSanitizer and UndefinedBehaviorSanitizer and its tests, two
#   at a time; the fuzz targets replay their corpora and fuzz briefly (scripts/fuzz.sh alone runs
#   longer campaigns); the release build.
# - The release files (scripts/package.sh), signed with a throwaway certificate so that the signing
#   steps are known to work, and checked: archives, Debian package (lintian), installer under wine.
# Nothing is built twice. Everything it makes lives under build/, and it ends every wineserver it
# started, also when a step fails. At the end it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
export WINEPREFIX="$PWD/build/wine"
# The Windows tests in the background: their output, their session's id, their status once ended.
windows_log=build/windows/tests.log
windows_session=build/windows/tests.session
windows_status=build/windows/tests.status

rm -f "$windows_session" "$windows_status"

# Whether the Windows tests' session still runs: its leader, and still a session's leader.
windows_running() {
    local session fields
    session=$(cat "$windows_session" 2>/dev/null) && [ -n "$session" ] &&
        read -r -a fields <"/proc/$session/stat" 2>/dev/null && [ "${fields[5]}" = "$session" ]
}

timings=()
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ ! -s "$windows_status" ] && windows_running; then
        # Stopped early: the background tests and what they started go too.
        kill -- "-$(cat "$windows_session")" 2>/dev/null || true
    fi
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 </dev/null || true
    fi
    if [ ${#timings[@]} -gt 0 ]; then
        echo "Time per stage:"
        printf '  %s\n' "${timings[@]}"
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
export -f child_cpu

stage() {
    local name=$1 start=$SECONDS cpu_before
    shift
    child_cpu build/.times
    cpu_before=$cpu
    "$@"
    child_cpu build/.times
    timings+=("$(printf '%-26s %4d s, processor %4d s' "$name" $((SECONDS - start)) $((cpu - cpu_before)))")
}

stage "install what is missing" scripts/install-deps.sh

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}
stage "Windows build" build windows

# No child of this script (the subshell ends at once), so that their processor time, which they count
# themselves, stays out of the stages measured meanwhile; setsid: a session of their own, which an
# early end stops with whatever it started.
(setsid bash -c 'echo $$ >build/windows/tests.session
    start=$SECONDS
    scripts/wine-run --boot && ctest --preset windows </dev/null
    status=$?
    child_cpu build/windows/.times
    echo "Windows tests under wine: $((SECONDS - start)) s, processor $cpu s, status $status"
    echo $status >build/windows/tests.status' >"$windows_log" 2>&1 &)

stage "native build" build native
stage "native tests" ctest --preset native
stage "fuzz: corpora, 10 s each" scripts/fuzz.sh 10
stage "release build" build release

start=$SECONDS
while [ ! -s "$windows_status" ] && windows_running; do
    sleep 2
done
if [ "$(cat "$windows_status" 2>/dev/null)" != 0 ]; then
    tail -n 200 "$windows_log"
    echo "Windows tests failed: $windows_log"
    exit 1
fi
tail -n 4 "$windows_log"
# Their own time, from their start after the Windows build, beside the stages above; wine's server is
# no child of theirs, so its processor time is not counted.
timings+=("$(sed -n 's/^Windows tests under wine: \([0-9]*\) s, processor \([0-9]*\) s.*/\1 \2/p' "$windows_log" |
    { read -r took used; printf '%-26s %4d s, processor %4d s' "Windows tests (beside)" "$took" "$used"; })")
timings+=("$(printf '%-26s %4d s' "(waiting for them)" $((SECONDS - start)))")

stage "release files and checks" scripts/package.sh --throwaway-certificate
