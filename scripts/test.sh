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
windows_log=build/windows/tests.log

timings=()
windows_tests=""
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ -n "$windows_tests" ] && kill -0 "$windows_tests" 2>/dev/null; then
        # Stopped early: the background tests and what they started go too (their own session).
        kill -- "-$windows_tests" 2>/dev/null || true
        wait "$windows_tests" 2>/dev/null || true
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

# The processor time of this script's finished children, in seconds, into $cpu: on a busy machine it
# tells what a stage costs better than the time it took. (Called as it is, not in $(...): a subshell's
# times count only its own children.)
child_cpu() {
    times >build/.times
    cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
        build/.times)
}

stage() {
    local name=$1 start=$SECONDS cpu_before
    shift
    child_cpu
    cpu_before=$cpu
    "$@"
    child_cpu
    timings+=("$(printf '%-26s %4d s, processor %4d s' "$name" $((SECONDS - start)) $((cpu - cpu_before)))")
}

stage "install what is missing" scripts/install-deps.sh

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}
stage "Windows build" build windows

# setsid: a session of its own, so that an early end can stop it and whatever it started.
setsid bash -c 'start=$SECONDS
    scripts/wine-run --boot && ctest --preset windows </dev/null
    status=$?
    echo "Windows tests under wine: $((SECONDS - start)) s, status $status"
    exit $status' >"$windows_log" 2>&1 &
windows_tests=$!

stage "native build" build native
stage "native tests" ctest --preset native
stage "fuzz: corpora, 10 s each" scripts/fuzz.sh 10
stage "release build" build release

start=$SECONDS
child_cpu
cpu_before=$cpu
if ! wait "$windows_tests"; then
    windows_tests=""
    tail -n 200 "$windows_log"
    echo "Windows tests failed: $windows_log"
    exit 1
fi
windows_tests=""
child_cpu
tail -n 4 "$windows_log"
# Their own time, from their start after the Windows build, beside the stages above; wine's server is
# no child of this script, so its processor time is not counted.
timings+=("$(printf '%-26s %4d s, processor %4d s' "Windows tests (beside)" \
    "$(sed -n 's/^Windows tests under wine: \([0-9]*\) s.*/\1/p' "$windows_log")" $((cpu - cpu_before)))")
timings+=("$(printf '%-26s %4d s' "(waiting for them)" $((SECONDS - start)))")

stage "release files and checks" scripts/package.sh --throwaway-certificate
