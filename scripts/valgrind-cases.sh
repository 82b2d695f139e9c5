#!/usr/bin/env bash
# Runs the whole-run cases once under valgrind (memcheck), on a build without sanitizers in
# build/valgrind. Valgrind's reports go to build/valgrind/reports/, one file per process; the cases
# still compare output, status and files. Ends with the number of processes with a report.
# One case differs by design: "no argument prints the usage error" shows the program path as typed,
# which under the wrapper is the real program's path, not the wrapper's.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/valgrind"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORV_SANITIZE=OFF -DKORV_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target korv47xx korv47xx-sim >/dev/null

wrappers="$build/wrappers"
reports="$build/reports"
rm -rf "$wrappers" "$reports"
mkdir -p "$wrappers" "$reports"
for program in korv47xx korv47xx-sim; do
    cat >"$wrappers/$program" <<WRAPPER
#!/bin/sh
exec valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \\
    --errors-for-leak-kinds=definite,indirect --track-fds=no --log-file="$reports/$program.%p.log" \\
    "$build/$program" "\$@"
WRAPPER
    chmod +x "$wrappers/$program"
done

status=0
for cases in tests/cases/*.cases; do
    python3 tests/run_cases.py --bin "$wrappers" --source "$root" "$cases" || status=1
done
reported=$(find "$reports" -name '*.log' -size +0 | wc -l)
processes=$(find "$reports" -name '*.log' | wc -l)
echo "valgrind: $processes processes, $reported with a report (in $reports)"
[ "$reported" -eq 0 ] || status=1
exit $status
