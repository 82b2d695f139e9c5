#!/usr/bin/env bash
# Benchmark of the per-part record: the same -DF logging to a CSV file, and to PostgreSQL on a local
# server (the tests' own, started under build/ and stopped at the end), on its Unix socket as the
# table's owner and over TCP as a station role signing in with its password.
# Usage: scripts/bench-records.sh [other build of korv47xx-sim ...]
# The database's cost per run is the difference of the means; the target is at most 20 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-setup.sh
export work
python3 - "${programs[@]}" <<'PYTHON'
import os, subprocess, sys
sys.path.insert(0, "tests/records")
import pg_server

work = os.environ["work"]
with pg_server.Server(os.path.join("build", "bench-records")) as server:
    server.sql("CREATE ROLE station LOGIN PASSWORD 'bench-pw'")
    # The table is made by the owner's first run, as on a new line.
    subprocess.run(["env", "KORV47XX_SIM_BOARD=%s/virtual.ini" % work, "KORV47XX_LOG=" + server.socket_uri(),
                    sys.argv[1], "-DF"], stdout=subprocess.DEVNULL, check=True)
    server.sql("GRANT SELECT, INSERT ON korv47xx_runs TO station")
    logs = (("CSV file", os.path.join(work, "parts.csv")), ("PostgreSQL, Unix socket", server.socket_uri()),
            ("PostgreSQL, TCP and password", server.tcp_uri("station", "bench-pw")))
    arguments = []
    for program in sys.argv[1:]:
        name = "" if program == sys.argv[1] else " (%s)" % program
        for label, log in logs:
            arguments += ["-n", label + name, "env KORV47XX_SIM_BOARD=%s/virtual.ini KORV47XX_PART=0042-1187 "
                          "KORV47XX_LOG=%s %s -DF" % (work, log, program)]
    subprocess.run(["hyperfine", "-N", "--warmup", "10", "--runs", "200"] + arguments, check=True)
    print("rows written:", server.sql("SELECT count(*) FROM korv47xx_runs")[0])
PYTHON
