#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and, per target, replays its corpus in tests/fuzz/corpus/<target>/ (every input once), then fuzzes
# from it for a bounded time. The test command fuzzes 10 s per target; campaigns run longer.
# Usage: scripts/fuzz.sh [seconds per target, default 60; 0: replay only] [target ...]
# New inputs go to a scratch copy, not to the repository. A crash, a hang (over 10 s for one input) or
# a failed check stops the run with its input saved under build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cfg_reader command_line board_file bridge_answers)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

root="$PWD"
for target in "${targets[@]}"; do
    findings="$root/build/fuzz/findings/$target"
    rm -rf "$findings"
    mkdir -p "$findings/corpus"
    log="$findings/fuzz.log"
    program="$root/build/fuzz/tests/fuzz/fuzz_$target"
    corpus="$root/tests/fuzz/corpus/$target"
    options=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -artifact_prefix="$findings/")
    inputs=("$corpus"/*)
    if ! "$program" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz $target: FAILED on its corpus, input saved in $findings/"
        exit 1
    fi
    summary="${#inputs[@]} corpus inputs replayed"
    if [ "$seconds" -gt 0 ]; then
        if ! "$program" "${options[@]}" -max_total_time="$seconds" "$findings/corpus" "$corpus" >"$log" 2>&1; then
            tail -n 60 "$log"
            echo "fuzz $target: FAILED, input saved in $findings/"
            exit 1
        fi
        runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
        [ -n "$runs" ] || { tail -n 20 "$log"; echo "fuzz $target: no executions counted"; exit 1; }
        summary="$summary, then $runs"
    fi
    echo "fuzz $target: $summary"
done
