#!/usr/bin/env python3
"""The line's PostgreSQL server for the station's browser tests (pg_server.py), driven over stdin.

Prints one JSON line: {"uri": ...}, the station role's TCP address with its password (kept off every
command line). Then, one command a line, one JSON answer a line: "stop", "start", "sql STATEMENT"
({"rows": [[field, ...], ...]} or {"error": ...}). The server is ended when stdin closes.
python3 pg_line.py WORK_FOLDER
"""
import json
import os
import secrets
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "records"))
import pg_server  # noqa: E402


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def main():
    password = secrets.token_hex(12)
    with pg_server.Server(os.path.join(sys.argv[1], "pg")) as server:
        # The database's owner: the first run makes the table, an earlier release's table gets its columns.
        server.sql("CREATE ROLE station LOGIN PASSWORD '%s'; ALTER DATABASE korv OWNER TO station" % password,
                   database="postgres")
        answer({"uri": server.tcp_uri("station", password)})
        for line in sys.stdin:
            command, _, statement = line.strip().partition(" ")
            try:
                if command == "stop":
                    server.stop()
                    answer({"done": "stop"})
                elif command == "start":
                    server.start()
                    answer({"done": "start"})
                elif command == "sql":
                    answer({"rows": [row.split("|") for row in server.sql(statement)]})
                else:
                    answer({"error": "unknown command " + command})
            except Exception as error:  # the test reads it as a failed check
                answer({"error": str(error)})


if __name__ == "__main__":
    main()
