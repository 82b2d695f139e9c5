#!/usr/bin/env python3
"""The per-part record in whole runs: PostgreSQL as KORV47XX_LOG, and the part's serial.

Linux, on a PostgreSQL server the runner starts (pg_server.py: under the build folder, or as root in a
private folder of the server's user under /tmp) and stops at the end, whatever happened:
0. A server asked for a folder under one only its owner can enter (a clone in root's home) starts,
   answers and leaves nothing behind.
1. A row per command with the log line's fields, typed, plus a run id, the part, the station
   (KORV47XX_STATION, else the computer's name), the job and a failed run's reason (the channel's); the
   table is created by the first run (owner on the Unix socket), then a station role with INSERT and
   SELECT only writes its rows over TCP with its password. A table made with the earlier release's
   columns: the insert-only role is told which columns the owner must add (refused before the chip),
   the owner's run adds them.
2. Eight runs side by side on eight boards, the table missing at the start: eight rows, each its own.
3. The server stopped before runs (and an unknown host, a port that never answers): each run goes on, one line, its row kept in
   the spool and the channel's end telling spool and the rows waiting; a wrong password meanwhile is
   still refused before the chip.
4. The server stopped during a realtime -CF: the run's own status, the row kept in the spool; the
   server started again: the next run inserts every kept row and its own (the end: database, 0
   waiting), and a kept row inserted again is there once. Kept rows the server refuses for good (a
   type, a constraint) are set aside in rejected/ with a line each.
5. A wrong password, a role without INSERT, a URI libpq cannot read: one line each, the chip
   untouched, no password printed.
6. A CFG file and a part named as an SQL injection: stored as they are, the table still there; rows
   planted in the spool (a link, another user's file) never inserted.
7. libpq lacking an entry point (a stand-in library found first), and missing (hidden in a mount
   namespace where one can be made): one line, the chip untouched.
Both platforms: a new CSV log takes the part's serial, the station, the job and the reason as its
last columns, a log started by an earlier release keeps its header and gets lines that match it; and on Windows (wine has no libpq.dll) the missing library.

Prints "N passed, N failed" at the end.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import pg_server  # noqa: E402
import programs  # noqa: E402

TIMEOUT = 60
# The records' deadline for a statement, in seconds.
DEADLINE = 10
RACERS = 8
RACE_ROUNDS = 10
CFG = "TQ4702.cfg"
PASSWORD = "s3cret-station-pw"
HOSTILE = "x'); DROP TABLE korv47xx_runs; --"
COLUMNS = ("run_id, time_utc, station, command_line, bridge_serial, chip_model, slave_address, cfg_file, "
           "file_crc, chip_crc, exit_status, outcome, part_serial, job, reason")
# The columns of the table as the release before the job and the reason made it.
EARLIER_TABLE = ("run_id uuid PRIMARY KEY, time_utc timestamptz NOT NULL, station text, command_line text NOT NULL, "
                 "bridge_serial text, chip_model text, slave_address integer, cfg_file text, file_crc integer, "
                 "chip_crc integer, exit_status integer NOT NULL, outcome text NOT NULL, part_serial text")
OLD_HEADER = "time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,file_crc,chip_crc," \
             "exit_status,outcome"


def programs_csv(text):
    """A text as the CSV log writes a field (a formula's first sign aside)."""
    return '"%s"' % text.replace('"', '""') if any(c in text for c in ',"') else text


class Runner:
    def __init__(self, options):
        self.options = options
        self.tally = programs.Tally()
        self.check = self.tally.check

    # ---- a scene: a folder with its boards, the CFG file and a data folder of its own

    def scene(self, boards=1, realtime=False):
        folder = tempfile.mkdtemp(prefix="korv-records-", dir=self.options.work)
        shutil.copyfile(os.path.join(self.options.source, "examples", CFG), os.path.join(folder, CFG))
        for n in range(boards):
            bridge = {"serial": "TQ%04dA" % (n + 1)}
            if realtime:
                bridge["realtime"] = 1
            with open(os.path.join(folder, "board%d.ini" % n), "w", encoding="ascii") as f:
                f.write(programs.board_text(programs.START_EEPROM, bridge=bridge))
        return folder

    def env(self, folder, log, part=None, board=0, more=None):
        extra = {"KORV47XX_LOG": log, "KORV47XX_SIM_LOG": os.path.join(folder, "calls%d.log" % board)}
        if part is not None:
            extra["KORV47XX_PART"] = part
        extra.update(more or {})
        env = programs.run_env(self.options, programs.data_folder(self.options, folder),
                               os.path.join(folder, "board%d.ini" % board), home=folder, more=extra)
        for name in [n for n in env if n.startswith("PG")]:
            del env[name]
        return env

    @staticmethod
    def channel_end(env):
        """The end object of the run's channel (the env's KORV47XX_CHANNEL), removed for the next run."""
        path = env["KORV47XX_CHANNEL"]
        try:
            with open(path, encoding="utf-8") as f:
                objects = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return {}
        os.unlink(path)
        end = objects[-1] if objects and objects[-1].get("type") == "end" else {}
        # A run that kept its record counted the rows waiting, at a moment of the monotonic clock: left in
        # when missing or 0, for the comparisons to show.
        records = end.get("records", {})
        if isinstance(records.get("counted_at"), int) and records["counted_at"] > 0:
            del records["counted_at"]
        return end

    def with_channel(self, folder, env):
        env["KORV47XX_CHANNEL"] = os.path.join(folder, "channel.jsonl")
        return env

    def start(self, folder, args, env, wrapper=()):
        return subprocess.Popen(list(wrapper) + programs.command(self.options, "sim", args), cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def finish(process):
        status, out, err = programs.finish(process, TIMEOUT)
        return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace").replace("\r\n", "\n")

    def run(self, folder, args, env, wrapper=()):
        return self.finish(self.start(folder, args, env, wrapper))

    @staticmethod
    def transfers(folder, board=0):
        return [c for c in programs.logged_calls(os.path.join(folder, "calls%d.log" % board))
                if c.kind in ("write", "read")]

    def refused_untouched(self, folder, result, expected, problems, board=0):
        """A run refused before the chip: status 1, `expected` in its one red line, no I2C transaction,
        no password printed."""
        status, out, err = result
        if status != 1:
            problems.append("status %s, expected 1" % status)
        lines = [line for line in err.split("\n") if line.strip()]
        if len(lines) != 1 or expected not in lines[0]:
            problems.append("expected one line with %r on standard error, got %r" % (expected, err))
        if PASSWORD in out + err:
            problems.append("the password was printed")
        if self.transfers(folder, board):
            problems.append("the refused run sent %d I2C transactions" % len(self.transfers(folder, board)))
        eeprom = programs.board_eeprom(os.path.join(folder, "board%d.ini" % board))
        if eeprom is not None and eeprom != programs.START_EEPROM:
            problems.append("the chip was written")

    @staticmethod
    def rows(server, where="true"):
        return [row.split("|") for row in server.sql("SELECT %s FROM korv47xx_runs WHERE %s ORDER BY part_serial"
                                                     % (COLUMNS, where))]

    # ---- Linux, on the server

    def server_under_closed_folder(self):
        closed = tempfile.mkdtemp(prefix="korv-closed-")  # 0700, as root's home is
        problems = []
        folder = None
        try:
            with pg_server.Server(os.path.join(closed, "clone", "build", "pg")) as server:
                folder = server.folder
                if server.sql("SELECT 6 * 7") != ["42"]:
                    problems.append("the server's answer")
                if os.geteuid() == 0:
                    info = os.stat(folder)
                    if (info.st_uid, info.st_mode & 0o777) != (programs.other_user().pw_uid, 0o700):
                        problems.append("%s: owner %d, mode %o" % (folder, info.st_uid, info.st_mode & 0o777))
            if folder is not None and os.path.lexists(folder):
                problems.append("%s is left" % folder)
        except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
            problems.append("%s: %s" % (error, getattr(error, "stderr", "")))
        finally:
            shutil.rmtree(closed, ignore_errors=True)
        self.check("the tests' server under a folder only its owner can enter: started, answered, removed",
                   problems)

    def database_cases(self):
        with pg_server.Server(os.path.join(self.options.work, "pg")) as server:
            server.sql("CREATE ROLE station LOGIN PASSWORD '%s';"
                       "CREATE ROLE reader LOGIN PASSWORD '%s';"
                       "GRANT CONNECT ON DATABASE korv TO station, reader" % (PASSWORD, PASSWORD))
            station = server.tcp_uri("station", PASSWORD)
            self.row_per_command(server, station)
            self.side_by_side(server)
            self.hostile_names(server, station)
            self.planted_rows(server, station)
            self.refusals(server, station)
            self.earlier_table(server, station)
            self.rejected_rows(server, station)
            self.spool_not_private(station)
            self.held_lock(server, station)
            self.server_gone(server, station)
            self.first_runs_race(server)

    def row_per_command(self, server, station):
        """Each command logged to the database and, the same run again, to a CSV file: the row holds the
        line's fields, the numbers as integers."""
        folder = self.scene()
        try:
            commands = (["-DF"], ["-CF", CFG], ["-CRC", CFG, "0x40", "0x74"], ["-VF", CFG], ["-RS", "0x40"])
            problems = []
            # The owner's first run creates the table; then the station role, which may only insert and read.
            results = [self.run(folder, ["-DF"], self.env(folder, server.socket_uri(), "P-0",
                                                          more={"KORV47XX_STATION": "LINE-3 bench"}))]
            server.sql("GRANT SELECT, INSERT ON korv47xx_runs TO station; GRANT SELECT ON korv47xx_runs TO reader")
            for n, args in enumerate(commands):
                results.append(self.run(folder, args, self.env(folder, station, "P-%d" % (n + 1))))
                self.run(folder, args, self.env(folder, os.path.join(folder, "parts.csv"), "P-%d" % (n + 1)))
            for status, out, err in results:
                if status != 0 or "database" in err:
                    problems.append("a run ended with %s: %r" % (status, err[-300:]))
            rows = self.rows(server)
            with open(os.path.join(folder, "parts.csv"), encoding="utf-8") as f:
                lines = f.read().split("\n")
            if lines[0] != OLD_HEADER + ",part_serial,station,job,reason":
                problems.append("the new CSV log's header is %r" % lines[0])
            lines = [line for line in lines[1:] if line]
            if len(rows) != len(commands) + 1 or len(lines) != len(commands):
                problems.append("%d rows and %d lines for %d runs" % (len(rows), len(lines), len(commands) + 1))
            else:
                if rows[0][12] != "P-0" or rows[0][3].split()[1:] != ["-DF"] or rows[0][2] != "LINE-3 bench":
                    problems.append("the owner's run: %r" % rows[0])
                for row, line in zip(rows[1:], lines):
                    fields = line.split(",")
                    if len(fields) != 14:
                        problems.append("CSV line %r" % line)
                        continue
                    number = lambda text: str(int(text, 16)) if text else ""
                    expected = [fields[1], fields[2], fields[3], number(fields[4]), fields[5], number(fields[6]),
                                number(fields[7]), fields[8], fields[9], fields[10]]
                    expected += [fields[12], fields[13]]
                    if row[3:] != expected:
                        problems.append("row %r, the CSV line %r" % (row[3:], line))
                    if row[2] != socket.gethostname() or fields[11] != row[2]:
                        problems.append("station %r, expected %r" % (row[2], socket.gethostname()))
                    if not row[1].endswith("+00") or fields[0][:10] != row[1][:10] or \
                            not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", fields[0]):
                        problems.append("time %r against %r" % (row[1], fields[0]))
                jobs = [row[13] for row in rows]
                if jobs != ["dump", "dump", "program", "crc", "verify", "read"]:
                    problems.append("jobs %r" % jobs)
                if len({row[0] for row in rows}) != len(rows):
                    problems.append("run ids repeat: %r" % [row[0] for row in rows])
            types = server.sql("SELECT column_name || ' ' || data_type FROM information_schema.columns "
                               "WHERE table_name = 'korv47xx_runs' ORDER BY ordinal_position")
            expected_types = ["run_id uuid", "time_utc timestamp with time zone", "command_line text",
                              "bridge_serial text", "chip_model text", "slave_address integer", "cfg_file text",
                              "file_crc integer", "chip_crc integer", "exit_status integer", "outcome text",
                              "part_serial text", "station text", "job text", "reason text"]
            if types != expected_types:
                problems.append("columns %r" % types)
            # A failed run's reason is the channel's, in the row as in the CSV line.
            for log in (station, os.path.join(folder, "parts.csv")):
                env = self.with_channel(folder, self.env(folder, log, "P-failed"))
                status, out, err = self.run(folder, ["-VF", "missing.cfg"], env)
                end = self.channel_end(env)
                reason = end.get("reason")
                if status != 1 or not reason or end.get("records") != {"store": "file" if log.endswith(".csv")
                                                                       else "database", "waiting": 0}:
                    problems.append("the failed run: status %s, end %r" % (status, end))
            failed = server.sql("SELECT job || '|' || reason FROM korv47xx_runs WHERE part_serial = 'P-failed'")
            if failed != ["verify|%s" % reason]:
                problems.append("the failed run's row %r, the channel's reason %r" % (failed, reason))
            with open(os.path.join(folder, "parts.csv"), encoding="utf-8") as f:
                last = f.read().rstrip("\n").split("\n")[-1]
            if not last.endswith(",verify,%s" % programs_csv(reason)):
                problems.append("the failed run's CSV line %r" % last)
            self.check("a row per command, the log line's fields typed, over TCP as a role that may only insert; "
                       "the station, the job, a failed run's reason", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def side_by_side(self, server):
        """Eight runs at once, each on its own board with its own part, on a database without the table."""
        server.sql("DROP TABLE IF EXISTS korv47xx_runs")
        folder = self.scene(boards=8)
        try:
            runs = [self.start(folder, ["-CF", CFG], self.env(folder, server.socket_uri(), "PART-%d" % n, board=n))
                    for n in range(8)]
            results = [self.finish(run) for run in runs]
            problems = ["run %d ended with %s: %r" % (n, r[0], r[2][-300:]) for n, r in enumerate(results)
                        if r[0] != 0 or "database" in r[2] or "NOTICE" in r[2]]
            rows = self.rows(server)
            pairs = sorted((row[12], row[4], row[10], row[11]) for row in rows)
            expected = sorted(("PART-%d" % n, "TQ%04dA" % (n + 1), "0", "ok") for n in range(8))
            if pairs != expected:
                problems.append("rows (part, bridge, status, outcome): %r" % pairs)
            self.check("eight runs side by side, the table missing: eight rows, each its own", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        server.sql("GRANT SELECT, INSERT ON korv47xx_runs TO station; GRANT SELECT ON korv47xx_runs TO reader")

    def hostile_names(self, server, station):
        folder = self.scene()
        try:
            shutil.copyfile(os.path.join(folder, CFG), os.path.join(folder, HOSTILE))
            status, out, err = self.run(folder, ["-CF", HOSTILE], self.env(folder, station, HOSTILE + "\n\x1b[2J"))
            problems = [] if status == 0 and "database" not in err else ["the run ended with %s: %r" % (status, err)]
            # In hexadecimal: the part's line end and escape as they were stored.
            rows = server.sql("SELECT encode(convert_to(cfg_file || '|' || command_line || '|' || part_serial, 'UTF8'), "
                              "'hex') FROM korv47xx_runs WHERE cfg_file = '%s'" % HOSTILE.replace("'", "''"))
            rows = [bytes.fromhex(row).decode("utf-8").split("|") for row in rows]
            if len(rows) != 1 or rows[0][0] != HOSTILE or rows[0][1].split(" ", 1)[1] != '-CF "%s"' % HOSTILE or \
                    rows[0][2] != HOSTILE + "\n\x1b[2J":
                problems.append("rows %r" % rows)
            if server.sql("SELECT to_regclass('korv47xx_runs') IS NOT NULL") != ["t"]:
                problems.append("the table is gone")
            self.check("a CFG file and a part named as an SQL injection are stored as they are", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def planted_rows(self, server, station):
        """Rows planted in the spool by someone else: a link to a row, and a row another user owns (as root)
        are never inserted, and left where they are."""
        folder = self.scene()
        try:
            spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
            os.makedirs(spool, mode=0o700)
            planted = {}
            for n, name in enumerate(("link", "foreign")):
                run_id = "00000000-0000-4000-8000-00000000000%d" % n
                planted[name] = (run_id, os.path.join(spool, run_id + ".row"))
                text = "run_id=%s\ntime_utc=2024-03-05T14:07:09Z\ncommand_line=planted\nexit_status=0\noutcome=ok\n" % run_id
                target = os.path.join(folder, name + ".txt") if name == "link" else planted[name][1]
                with open(target, "w", encoding="ascii") as f:
                    f.write(text)
            os.symlink(os.path.join(folder, "link.txt"), planted["link"][1])
            if os.geteuid() == 0:
                os.chown(planted["foreign"][1], 65534, 65534)
            else:
                del planted["foreign"]
            status, out, err = self.run(folder, ["-DF"], self.env(folder, station, "P-planted"))
            problems = [] if status == 0 else ["the run ended with %s: %r" % (status, err)]
            for name, (run_id, path) in planted.items():
                if server.sql("SELECT count(*) FROM korv47xx_runs WHERE run_id = '%s'" % run_id) != ["0"]:
                    problems.append("the %s row was inserted" % name)
                if not os.path.lexists(path) or "Can't read the kept record %s" % path not in err:
                    problems.append("the %s row: left %s, standard error %r" % (name, os.path.lexists(path), err))
            self.check("rows planted in the spool (a link, another user's file) are never inserted", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def refusals(self, server, station):
        cases = (("a wrong password", server.tcp_uri("station", PASSWORD + "x"),
                  "password authentication failed for user \"station\""),
                 ("a role without INSERT", server.tcp_uri("reader", PASSWORD),
                  "Can't use the table korv47xx_runs in the database postgresql://reader:****@127.0.0.1:%d/korv"
                  % server.port),
                 # libpq quotes the token it cannot decode: the password.
                 ("a password libpq cannot decode", "postgresql://station:%s%%zz@127.0.0.1:%d/korv"
                  % (PASSWORD, server.port), "invalid percent-encoded token: \"****\""),
                 ("the passwords as parameters", "postgresql://station@127.0.0.1:%d/korv?password=%sx&sslpassword=%s"
                  % (server.port, PASSWORD, PASSWORD), "password=****&sslpassword=****"),
                 # libpq would end the user part at the first "@" and look the password's tail up as a host.
                 ("a raw @ in the password", "postgresql://station:%s@%s@127.0.0.1:%d/korv"
                  % (PASSWORD[:6], PASSWORD[6:], server.port),
                  "Can't use the database postgresql://station:****@127.0.0.1:%d/korv (KORV47XX_LOG): its user part"
                  % server.port))
        for name, uri, expected in cases:
            folder = self.scene()
            try:
                problems = []
                self.refused_untouched(folder, self.run(folder, ["-CF", CFG], self.env(folder, uri, "P")),
                                       expected, problems)
                self.check("%s: one line, the chip untouched" % name, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def earlier_table(self, server, station):
        """A table made by the release before the job and the reason: a role that may only insert is told
        which columns the owner must add, refused before the chip; the owner's run adds them."""
        server.sql("DROP TABLE IF EXISTS korv47xx_runs; CREATE TABLE korv47xx_runs (%s);"
                   "GRANT SELECT, INSERT ON korv47xx_runs TO station; GRANT SELECT ON korv47xx_runs TO reader"
                   % EARLIER_TABLE)
        folder = self.scene()
        try:
            problems = []
            self.refused_untouched(folder, self.run(folder, ["-CF", CFG], self.env(folder, station, "E-station")),
                                   "it lacks the columns of this release, which its owner must add: job text, "
                                   "reason text", problems)
            self.check("a table of the earlier release, an insert-only role: the columns named, refused before "
                       "the chip", problems)
            problems = []
            for uri, part in ((server.socket_uri(), "E-owner"), (station, "E-station")):
                status, out, err = self.run(folder, ["-DF"], self.env(folder, uri, part))
                if status != 0 or err.strip():
                    problems.append("%s: status %s, %r" % (part, status, err))
            columns = server.sql("SELECT column_name FROM information_schema.columns WHERE table_name = "
                                 "'korv47xx_runs' ORDER BY ordinal_position")
            if columns[-2:] != ["job", "reason"] or len(columns) != 15:
                problems.append("columns %r" % columns)
            else:
                jobs = server.sql("SELECT part_serial || ':' || job FROM korv47xx_runs ORDER BY part_serial")
                if jobs != ["E-owner:dump", "E-station:dump"]:
                    problems.append("rows %r" % jobs)
            self.check("a table of the earlier release: the owner's run adds the new columns, then every role's "
                       "rows fill them", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def rejected_rows(self, server, station):
        """Kept rows the server refuses for good (a value of the wrong type, a missing NOT NULL column) are set
        aside in rejected/ with a line each; the run goes on and inserts its own row."""
        folder = self.scene()
        try:
            spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
            os.makedirs(spool, mode=0o700)
            bad = {"00000000-0000-4000-8000-0000000000a1": "exit_status=zero\ncommand_line=c\noutcome=ok\n",
                   "00000000-0000-4000-8000-0000000000a2": "exit_status=0\noutcome=ok\n"}
            for run_id, rest in bad.items():
                with open(os.path.join(spool, run_id + ".row"), "w", encoding="ascii") as f:
                    f.write("run_id=%s\ntime_utc=2024-03-05T14:07:09Z\n%s" % (run_id, rest))
            problems = []
            env = self.with_channel(folder, self.env(folder, station, "J-after"))
            status, out, err = self.run(folder, ["-DF"], env)
            end = self.channel_end(env)
            said = [line for line in err.split("\n") if line.strip()]
            aside = sorted(os.listdir(os.path.join(spool, "rejected"))) \
                if os.path.isdir(os.path.join(spool, "rejected")) else []
            if status != 0 or end.get("records") != {"store": "database", "waiting": 0}:
                problems.append("status %s, the end's records %r" % (status, end.get("records")))
            if aside != sorted(run_id + ".row" for run_id in bad) or [n for n in os.listdir(spool) if n != "rejected"]:
                problems.append("set aside %r, left in the spool %r" % (aside, os.listdir(spool)))
            for run_id in bad:
                named = [line for line in said if run_id in line and "for good" in line and "set aside in" in line]
                if len(named) != 1:
                    problems.append("no one line for %s: %r" % (run_id, said))
            if len(said) != len(bad):
                problems.append("standard error %r" % err)
            if server.sql("SELECT count(*) FROM korv47xx_runs WHERE part_serial = 'J-after'") != ["1"]:
                problems.append("the run's own row is not in the table")
            # Set aside, a row is tried no more: the next run says nothing of it.
            status, out, err = self.run(folder, ["-DF"], self.env(folder, station, "J-next"))
            if status != 0 or err.strip():
                problems.append("the next run: status %s, %r" % (status, err))
            self.check("kept rows the server refuses for good: set aside with a line each, tried no more", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def spool_not_private(self, station):
        """A spool folder someone else could write (made 0777, another user's, a link to a folder of ours):
        the run refused before the chip, one line."""
        cases = [("made 0777", lambda spool: os.chmod(spool, 0o777)),
                 ("a link to a folder of ours", lambda spool: (os.rename(spool, spool + ".real"),
                                                               os.symlink(spool + ".real", spool)))]
        if os.geteuid() == 0:
            cases.append(("another user's", lambda spool: os.chown(spool, 65534, 65534)))
        for name, spoil in cases:
            folder = self.scene()
            try:
                spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
                os.makedirs(spool, mode=0o700)
                spoil(spool)
                problems = []
                self.refused_untouched(folder, self.run(folder, ["-CF", CFG], self.env(folder, station, "P")),
                                       "Can't use the spool folder %s of the database" % spool, problems)
                self.check("a spool folder %s: refused before the chip, one line" % name, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def held_lock(self, server, station):
        """A table lock held from psql: a run's insert ends at its deadline, and a SIGINT during the wait
        ends the run at once with 130; each row kept (a scene each: a kept row waits at the start too),
        then inserted once by the next run."""
        folders = [self.scene(), self.scene()]
        spools = [os.path.join(programs.data_folder(self.options, f), "korv47xx-spool") for f in folders]
        holder = subprocess.Popen(["psql", "-X", "-q", server.socket_uri()], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        try:
            holder.stdin.write("BEGIN; LOCK TABLE korv47xx_runs IN ACCESS EXCLUSIVE MODE;\n")
            holder.stdin.flush()
            waiting = "SELECT count(*) FROM pg_locks WHERE locktype = 'relation' AND %s"
            self.wait_for(lambda: server.sql(waiting % "granted AND mode = 'AccessExclusiveLock' AND "
                                             "relation = 'korv47xx_runs'::regclass") == ["1"])
            problems = []
            began = time.time()
            status, out, err = self.run(folders[0], ["-DF"], self.env(folders[0], station, "L-timeout"))
            took = time.time() - began
            said = [line for line in err.split("\n") if line.strip()]
            kept = os.listdir(spools[0]) if os.path.isdir(spools[0]) else []
            if status != 0 or took > DEADLINE + 5 or len(said) != 1 or \
                    "no answer within %d s" % DEADLINE not in said[0] or len(kept) != 1:
                problems.append("status %s after %.1f s, kept %r, standard error %r" % (status, took, kept, err))
            self.check("a table lock held: the insert ends at its deadline, the row kept", problems)

            problems = []
            run = self.start(folders[1], ["-DF"], self.env(folders[1], station, "L-interrupted"))
            self.wait_for(lambda: server.sql(waiting % "NOT granted") == ["1"])
            began = time.time()
            run.send_signal(signal.SIGINT)
            status, out, err = self.finish(run)
            took = time.time() - began
            said = [line for line in err.split("\n") if line.strip()]
            kept = os.listdir(spools[1]) if os.path.isdir(spools[1]) else []
            if status != 130 or took > DEADLINE / 2 or len(said) != 1 or "interrupted" not in said[0] or \
                    len(kept) != 1:
                problems.append("status %s after %.1f s, kept %r, standard error %r" % (status, took, kept, err))
            self.check("a SIGINT during the wait: status 130 at once, the row kept", problems)

            holder.stdin.write("ROLLBACK;\n")
            holder.stdin.flush()
            problems = []
            for n, folder in enumerate(folders):
                status, out, err = self.run(folder, ["-DF"], self.env(folder, station, "L-next-%d" % n))
                if status != 0 or err.strip():
                    problems.append("the next run ended with %s: %r" % (status, err))
            parts = sorted(row[12] for row in self.rows(server, "part_serial LIKE 'L-%'"))
            if parts != ["L-interrupted", "L-next-0", "L-next-1", "L-timeout"] or any(os.listdir(s) for s in spools):
                problems.append("parts %r, spools %r" % (parts, [os.listdir(s) for s in spools]))
            self.check("the lock released: the kept rows are inserted, once each", problems)
        finally:
            holder.stdin.close()
            holder.wait(TIMEOUT)
            for folder in folders:
                shutil.rmtree(folder, ignore_errors=True)

    def first_runs_race(self, server):
        """Stations that find the table missing at once take turns creating it: rounds of runs started
        together on a database without the table, every run's row in it."""
        problems = []
        folder = self.scene(boards=RACERS)
        try:
            for round_ in range(RACE_ROUNDS):
                server.sql("DROP TABLE IF EXISTS korv47xx_runs")
                runs = [self.start(folder, ["-DF"], self.env(folder, server.socket_uri(), "R%d-%d" % (round_, n),
                                                             board=n)) for n in range(RACERS)]
                results = [self.finish(run) for run in runs]
                failed = [r[2].strip() for r in results if r[0] != 0 or "database" in r[2] or "NOTICE" in r[2]]
                rows = len(self.rows(server))
                if failed or rows != RACERS:
                    problems.append("round %d: %d rows, %d runs failed: %r" % (round_, rows, len(failed), failed[:1]))
            self.check("%d rounds of %d first runs at once: the table made once, every row in it"
                       % (RACE_ROUNDS, RACERS), problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        server.sql("GRANT SELECT, INSERT ON korv47xx_runs TO station; GRANT SELECT ON korv47xx_runs TO reader")

    @staticmethod
    def wait_for(condition):
        deadline = time.time() + TIMEOUT
        while not condition():
            if time.time() > deadline:
                raise RuntimeError("waited %d s in vain" % TIMEOUT)
            time.sleep(0.05)

    @staticmethod
    def fresh_board(folder):
        """The scene's board as it was, its call log gone."""
        with open(os.path.join(folder, "board0.ini"), "w", encoding="ascii") as f:
            f.write(programs.board_text(programs.START_EEPROM, bridge={"serial": "TQ0001A", "realtime": 1}))
        if os.path.exists(os.path.join(folder, "calls0.log")):
            os.unlink(os.path.join(folder, "calls0.log"))

    def away(self, folder, uri, part, problems, waiting):
        """A run whose database is out of reach: programs the part, one line says the record is kept, the
        channel's end tells spool and how many rows wait. Returns the spool's rows."""
        self.fresh_board(folder)
        env = self.with_channel(folder, self.env(folder, uri, part))
        status, out, err = self.run(folder, ["-CF", CFG], env)
        end = self.channel_end(env)
        spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
        kept = sorted(n for n in os.listdir(spool) if n.endswith(".row")) if os.path.isdir(spool) else []
        said = [line for line in err.split("\n") if "database" in line]
        if status != 0 or len(said) != 1 or "out of reach" not in said[0] or \
                "kept on this computer" not in said[0]:
            problems.append("%s: status %s, standard error %r" % (part, status, err))
        if end.get("records") != {"store": "spool", "waiting": waiting} or len(kept) != waiting:
            problems.append("%s: the end's records %r, kept %r" % (part, end.get("records"), kept))
        if PASSWORD in out + err:
            problems.append("the password was printed")
        if programs.board_eeprom(os.path.join(folder, "board0.ini"))[:0x35] != programs.DEFAULT_EEPROM[:0x35]:
            problems.append("%s: the chip does not hold the image" % part)
        return kept

    def server_gone(self, server, station):
        folder = self.scene(realtime=True)
        try:
            problems = []
            server.stop()
            # The server's port closed: the part is worked on, the row kept.
            self.away(folder, station, "K-gone-1", problems, 1)
            self.away(folder, station, "K-gone-2", problems, 2)
            self.check("the server stopped before runs: each run goes on, its row kept, one line each", problems)

            problems = []
            self.away(folder, "postgresql://station:%s@no-such-host.invalid/korv" % PASSWORD, "K-nohost", problems,
                      3)
            self.check("an unknown host is out of reach as well: the run goes on, its row kept", problems)

            # A port that takes the connection and never answers: out of reach at connect_timeout.
            problems = []
            with socket.socket() as silent:
                silent.bind(("127.0.0.1", 0))
                silent.listen(4)
                began = time.time()
                self.away(folder, "postgresql://station:%s@127.0.0.1:%d/korv?connect_timeout=2"
                          % (PASSWORD, silent.getsockname()[1]), "K-silent", problems, 4)
                if time.time() - began > 2 + 5:
                    problems.append("the run took %.1f s" % (time.time() - began))
            self.check("a server that never answers: out of reach at its connect_timeout, the run goes on", problems)

            # A misconfiguration is no outage: the wrong password is refused before the chip even so.
            server.start()
            self.fresh_board(folder)
            problems = []
            wrong = server.tcp_uri("station", PASSWORD + "x")
            self.refused_untouched(folder, self.run(folder, ["-CF", CFG], self.env(folder, wrong, "P")),
                                   "password authentication failed for user \"station\"", problems)
            self.check("a wrong password with rows waiting: refused before the chip, one line", problems)

            # The unknown host's and the silent port's rows belong to no database; out before the next run.
            spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
            for name in os.listdir(spool):
                with open(os.path.join(spool, name), encoding="utf-8") as f:
                    text = f.read()
                if "part_serial=K-nohost" in text or "part_serial=K-silent" in text:
                    os.unlink(os.path.join(spool, name))

            self.fresh_board(folder)
            problems = []
            run = self.start(folder, ["-CF", CFG], self.env(folder, station, "K-kept"))
            calls = os.path.join(folder, "calls0.log")
            deadline = time.time() + TIMEOUT
            while run.poll() is None and time.time() < deadline and \
                    not any(c.kind == "write" for c in programs.logged_calls(calls)):
                time.sleep(0.005)
            server.stop()
            stopped_during = run.poll() is None
            status, out, err = self.finish(run)
            spool = os.path.join(programs.data_folder(self.options, folder), "korv47xx-spool")
            kept = sorted(os.listdir(spool)) if os.path.isdir(spool) else []
            kept = [n for n in kept if n.endswith(".row")]
            if not stopped_during:
                problems.append("the run ended before the server stopped")
            if status != 0:
                problems.append("status %s, expected the run's own 0: %r" % (status, err[-300:]))
            said = [line for line in err.split("\n") if "database" in line]
            if len(kept) != 1 or len(said) != 1 or "kept in %s" % os.path.join(spool, kept[0]) not in said[0]:
                problems.append("kept %r, standard error %r" % (kept, err))
            if PASSWORD in out + err:
                problems.append("the password was printed")
            if programs.board_eeprom(os.path.join(folder, "board0.ini"))[:0x35] != programs.DEFAULT_EEPROM[:0x35]:
                problems.append("the chip does not hold the image")
            self.check("the server stopped during a realtime -CF: the run's own status, the row kept", problems)
            if not kept:
                return

            server.start()
            # The -CF began with the server there: the rows the runs before it kept went in first, once.
            gone = sorted(row[12] for row in self.rows(server, "part_serial LIKE 'K-gone-%'"))
            self.check("a run that reached the server first inserted the rows kept while it was away, once",
                       [] if gone == ["K-gone-1", "K-gone-2"] else ["rows %r" % gone])
            problems = []
            copy = os.path.join(folder, "kept.row")
            shutil.copyfile(os.path.join(spool, kept[0]), copy)
            env = self.with_channel(folder, self.env(folder, station, "K-next"))
            status, out, err = self.run(folder, ["-DF"], env)
            end = self.channel_end(env)
            parts = sorted(row[12] for row in self.rows(server, "part_serial LIKE 'K-%'"))
            if status != 0 or "database" in err:
                problems.append("the next run ended with %s: %r" % (status, err[-300:]))
            if parts != ["K-gone-1", "K-gone-2", "K-kept", "K-next"] or os.listdir(spool):
                problems.append("new rows' parts %r, spool %r" % (parts, os.listdir(spool)))
            if end.get("records") != {"store": "database", "waiting": 0}:
                problems.append("the end's records %r" % end.get("records"))
            # A kept row inserted twice (two runs reading the spool at once) is there once.
            shutil.copyfile(copy, os.path.join(spool, kept[0]))
            status, out, err = self.run(folder, ["-DF"], self.env(folder, station, "K-again"))
            parts = sorted(row[12] for row in self.rows(server, "part_serial LIKE 'K-%'"))
            if status != 0 or parts != ["K-again", "K-gone-1", "K-gone-2", "K-kept", "K-next"] or os.listdir(spool):
                problems.append("after a second insert: status %s, parts %r, spool %r"
                                % (status, parts, os.listdir(spool)))
            self.check("the server back: the next run inserts the kept rows and its own, a row never twice",
                       problems)
        finally:
            if not server.running:
                server.start()
            shutil.rmtree(folder, ignore_errors=True)

    # ---- libpq missing

    def libpq_lacking(self):
        """A library under libpq's name without its entry points, found first on the library path."""
        folder = self.scene()
        try:
            problems = []
            env = self.env(folder, "postgresql://station@127.0.0.1/korv", "P",
                           more={"LD_LIBRARY_PATH": self.options.libpq_stand_in})
            self.refused_untouched(folder, self.run(folder, ["-CF", CFG], env),
                                   "Can't find PQconnectStartParams in the database library libpq.so.5 (KORV47XX_LOG): "
                                   "nothing was done", problems)
            self.check("libpq without its entry points: one line, the chip untouched", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def libpq_missing(self):
        """Linux: libpq hidden in a mount namespace (root); Windows: wine has no libpq.dll."""
        folder = self.scene()
        try:
            wrapper = ()
            name = "libpq.dll" if self.options.windows else "libpq.so.5"
            if not self.options.windows:
                library = subprocess.run(["sh", "-c", "ldconfig -p | sed -n 's/.*libpq.so.5 (.*x86-64.*) => //p'"],
                                         capture_output=True, text=True).stdout.split()
                probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
                if not library or probe.returncode != 0:
                    print("skip libpq missing on Linux: no mount namespace here")
                    return
                wrapper = ("unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"', library[0])
            problems = []
            self.refused_untouched(folder, self.run(folder, ["-CF", CFG], self.env(folder, "postgres://db1/korv", "P"),
                                                    wrapper),
                                   "Can't load the database library %s (KORV47XX_LOG): " % name, problems)
            self.check("libpq missing: one line, the chip untouched", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # ---- the CSV log, both platforms

    def csv_part_column(self):
        folder = self.scene()
        try:
            problems = []
            logs = {"new": (os.path.join(folder, "new.csv"), None),
                    "oldest": (os.path.join(folder, "old.csv"), OLD_HEADER),
                    "with the part": (os.path.join(folder, "part.csv"), OLD_HEADER + ",part_serial")}
            for path, header in logs.values():
                if header is not None:
                    with open(path, "w", encoding="ascii", newline="") as f:
                        f.write(header + ("\r\n" if self.options.windows else "\n"))
            for path, header in logs.values():
                for part in ("0042-1187", "=cmd|' /C calc'!A0,\"x\""):
                    env = self.with_channel(folder, self.env(folder, path, part, more={"KORV47XX_STATION": "LINE-4"}))
                    status, out, err = self.run(folder, ["-DF"], env)
                    if status != 0 or self.channel_end(env).get("records") != {"store": "file", "waiting": 0}:
                        problems.append("a run ended with %s: %r" % (status, err[-300:]))
            new_lines = programs.read_text(logs["new"][0]).split("\n")
            if new_lines[0] != OLD_HEADER + ",part_serial,station,job,reason" or len(new_lines) != 4 or \
                    not new_lines[1].endswith(",0,ok,0042-1187,LINE-4,dump,") or \
                    not new_lines[2].endswith(",0,ok,\"'=cmd|' /C calc'!A0,\"\"x\"\"\",LINE-4,dump,"):
                problems.append("the new log: %r" % new_lines)
            old_lines = programs.read_text(logs["oldest"][0]).split("\n")
            if old_lines[0] != OLD_HEADER or len(old_lines) != 4 or \
                    any(not line.endswith(",0,ok") for line in old_lines[1:3]):
                problems.append("the log started before the part: %r" % old_lines)
            part_lines = programs.read_text(logs["with the part"][0]).split("\n")
            if part_lines[0] != logs["with the part"][1] or len(part_lines) != 4 or \
                    not part_lines[1].endswith(",0,ok,0042-1187"):
                problems.append("the log started before the station: %r" % part_lines)
            self.check("a new CSV log ends with the part, the station, the job and the reason; one started by an "
                       "earlier release keeps its columns", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--work", required=True, help="a folder under the build folder for the scenes and the server")
    parser.add_argument("--libpq-stand-in", help="a folder with a libpq.so.5 that lacks the entry points (Linux)")
    options = programs.parse_options(parser)
    os.makedirs(options.work, exist_ok=True)
    options.work = os.path.abspath(options.work)
    os.chmod(options.work, 0o755)
    runner = Runner(options)
    runner.csv_part_column()
    runner.libpq_missing()
    if not options.windows:
        runner.libpq_lacking()
        runner.server_under_closed_folder()
        runner.database_cases()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
