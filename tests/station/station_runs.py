#!/usr/bin/env python3
"""Runs side by side on a station: realtime -CF runs started together on the simulator.

1. Two boards, each run choosing its own with KORV47XX_BRIDGE: both end with 0 and both boards hold
   the whole new image. (How long they take together against one run alone is a benchmark:
   scripts/bench-side-by-side.sh.)
2. Two runs on the same board: one ends with 0, the other is refused before any I2C transaction with
   the in-use line and status 1; the board holds the whole new image, never a torn file.
3. The runs of 1 share one KORV47XX_LOG: it holds the header and both runs' lines, each whole.
4. A -CF waiting at its question while a -DBG_CM on the same board ends: answered, it ends with 0 too,
   and the board holds both writes (the -CF reads the board again once it holds it).
5. Linux: the user guide's bash station script, as the guide prints it, on two boards whose bridges
   carry its serial numbers: status 0, both boards written from the one golden file, both lines in
   its log, nothing left under a fixed name.
6. Windows only: the user guide's station batch files, as the guide gives them (its folders replaced by
   scratch ones, the tool by the simulator), under wine's cmd with two boards of which one fails: each
   board's status shown, the station's status 1, the log's lines.

Each runs on the native and the Windows programs (under wine). Prints "N passed, N failed" at the end.
"""
import argparse
import csv
import io
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import programs  # noqa: E402

TIMEOUT = 120
CFG = "TQ4702.cfg"
IN_USE = "is in use by another run"


class Runner:
    def __init__(self, options):
        self.options = options
        self.tally = programs.Tally()

    def folder(self, boards):
        """A scratch folder with the boards (real time, START_EEPROM) and a copy of the CFG file per run:
        each run reads its own, as on a station, so each has its own extraction file."""
        folder = tempfile.mkdtemp(prefix="korv-station-")
        for run in ("first", "second"):
            os.mkdir(os.path.join(folder, run))
            shutil.copyfile(os.path.join(self.options.source, "examples", CFG), os.path.join(folder, run, CFG))
        for name in boards:
            with open(os.path.join(folder, name), "w", encoding="ascii") as f:
                f.write(programs.board_text(programs.START_EEPROM, bridge={"realtime": 1}))
        return folder

    def start(self, folder, boards, run, choice=None):
        """A -CF of the run's own CFG file, its call log <run>.log; KORV47XX_BRIDGE set to `choice`."""
        more = {"KORV47XX_SIM_LOG": os.path.join(folder, run + ".log"),
                "KORV47XX_LOG": os.path.join(folder, "parts.csv")}
        if choice:
            more["KORV47XX_BRIDGE"] = choice
        separator = ";" if self.options.windows else ":"
        env = programs.run_env(self.options, os.path.join(folder, "data"),
                               separator.join(os.path.join(folder, b) for b in boards), home=folder, more=more)
        return subprocess.Popen(programs.command(self.options, "sim", ["-CF", os.path.join(run, CFG)]),
                                cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)


    @staticmethod
    def written(folder, board):
        """Whether the board holds the whole image the example CFG file writes over 0x40..0x74."""
        eeprom = programs.board_eeprom(os.path.join(folder, board))
        return eeprom is not None and eeprom[:0x35] == programs.DEFAULT_EEPROM[:0x35]

    def two_boards(self):
        folder = self.folder(["a.ini", "b.ini"])
        try:
            boards = ["a.ini", "b.ini"]
            runs = [self.start(folder, boards, "first", "TQ0001A"), self.start(folder, boards, "second", "TQ0002A")]
            results = [programs.finish(run, TIMEOUT) for run in runs]
            problems = []
            for label, (status, out, err) in zip(("TQ0001A", "TQ0002A"), results):
                if status != 0:
                    problems.append("the run on %s ended with %s: %r" % (label, status, err[-300:]))
            for board in boards:
                if not self.written(folder, board):
                    problems.append("%s does not hold the whole image" % board)
            self.tally.check("two -CF side by side on two boards", problems)

            with open(os.path.join(folder, "parts.csv"), "rb") as f:
                lines = f.read().replace(b"\r\n", b"\n").decode("ascii", "replace").split("\n")
            problems = []
            if lines[0] != "time_utc,command_line,bridge_serial,chip_model,slave_address,cfg_file,file_crc," \
                           "chip_crc,exit_status,outcome,part_serial,station,job,reason":
                problems.append("header %r" % lines[0])
            parts = sorted(line.split(",")[2] for line in lines[1:] if line)
            if parts != ["TQ0001A", "TQ0002A"] or lines[-1] != "":
                problems.append("lines %r" % lines[1:])
            elif any(not line.endswith(",0,ok,,%s,program," % socket.gethostname()) for line in lines[1:] if line):
                problems.append("a line not whole: %r" % lines[1:])
            self.tally.check("one log shared by both runs holds both lines, whole", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def one_board(self):
        folder = self.folder(["a.ini"])
        try:
            runs = [self.start(folder, ["a.ini"], "first"), self.start(folder, ["a.ini"], "second")]
            results = [programs.finish(run, TIMEOUT) for run in runs]
            problems = []
            statuses = sorted(r[0] for r in results if r[0] is not None)
            if statuses != [0, 1]:
                problems.append("statuses %s, expected one 0 and one 1" % [r[0] for r in results])
            for (status, out, err), log in zip(results, ("first.log", "second.log")):
                if status == 1:
                    if IN_USE.encode() not in err:
                        problems.append("the refused run does not say the bridge is in use: %r" % err[-300:])
                    transfers = [c for c in programs.logged_calls(os.path.join(folder, log))
                                 if c.kind in ("write", "read")]
                    if transfers:
                        problems.append("the refused run sent %d I2C transactions" % len(transfers))
            if not self.written(folder, "a.ini"):
                problems.append("the board does not hold the whole image")
            self.tally.check("two -CF side by side on one board: one runs, the other is refused untouched", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


    def waiting_question(self):
        """-CF of a file that breaks a value rule asks before it opens the bridge; meanwhile -DBG_CM writes
        0x5A at 0x7E, which -CF does not write."""
        folder = self.folder(["a.ini"])
        try:
            cfg = os.path.join(folder, "first", CFG)
            with open(cfg, encoding="ascii") as f:
                text = f.read()
            with open(cfg, "w", encoding="ascii") as f:
                f.write(text.replace("0x46=0x00", "0x46=0x01"))
            env = programs.run_env(self.options, os.path.join(folder, "data"), os.path.join(folder, "a.ini"),
                                   home=folder)
            asking = subprocess.Popen(programs.command(self.options, "sim", ["-CF", cfg]), cwd=folder, env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Its extraction file is in place just before the question: the board was read long before.
            extraction = os.path.join(folder, "first", "eeprom_write.txt")
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(extraction) and asking.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            between = programs.run(self.options, programs.command(self.options, "sim", ["-DBG_CM", "0x7E", "0x5A"]),
                                   cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=TIMEOUT)
            try:
                out, err = asking.communicate(b"1\n", timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                asking.kill()
                out, err = asking.communicate()
            problems = []
            if between.returncode != 0:
                problems.append("-DBG_CM ended with %d: %r" % (between.returncode, between.stderr[-300:]))
            if asking.returncode != 0:
                problems.append("-CF ended with %s: %r" % (asking.returncode, err[-300:]))
            eeprom = programs.board_eeprom(os.path.join(folder, "a.ini"))
            if eeprom is None or eeprom[0x3E] != 0x5A:
                problems.append("the -DBG_CM write was lost: 0x7E holds %s" % (eeprom and hex(eeprom[0x3E])))
            if eeprom is None or eeprom[6] != 0x01 or eeprom[:6] != programs.DEFAULT_EEPROM[:6]:
                problems.append("the -CF write is not on the board")
            self.tally.check("a -DBG_CM while -CF waits at its question on the same board: both writes kept",
                             problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def guide_script(self):
        """The bash station script of the user guide, its paths and the program put where this test has them."""
        with open(os.path.join(self.options.source, "packaging", "user-guide.txt"), encoding="utf-8") as f:
            guide = f.read()
        found = re.search(r"Programming every board at once, Linux \(bash\):\n\n((?:  .*\n|\n)+?)\S", guide)
        if not found:
            self.tally.check("the user guide's bash station script", ["no script in the user guide"])
            return
        script = "".join(line[2:] + "\n" for line in found.group(1).rstrip("\n").split("\n"))
        serials = re.search(r"bridges=\((\S+) (\S+)\)", script)
        golden_path = re.search(r"golden=(\S+)", script)
        log_path = re.search(r"KORV47XX_LOG=(\S+)", script)
        if not (serials and golden_path and log_path):
            self.tally.check("the user guide's bash station script", ["bridges, golden or KORV47XX_LOG not found"])
            return
        folder = tempfile.mkdtemp(prefix="korv-guide-")
        try:
            for name in ("bin", "golden", "line3", "tmp"):
                os.mkdir(os.path.join(folder, name))
            os.symlink(programs.program(self.options, "sim"), os.path.join(folder, "bin", "korv47xx"))
            golden = os.path.join(folder, "golden", CFG)
            shutil.copyfile(os.path.join(self.options.source, "examples", CFG), golden)
            log = os.path.join(folder, "line3", "parts.csv")
            script = script.replace(golden_path.group(1), golden).replace(log_path.group(1), log)
            boards = []
            for serial in serials.groups():
                boards.append(os.path.join(folder, serial + ".ini"))
                with open(boards[-1], "w", encoding="ascii") as f:
                    f.write(programs.board_text(programs.START_EEPROM, bridge={"realtime": 1, "serial": serial}))
            env = programs.run_env(self.options, os.path.join(folder, "data"), ":".join(boards), home=folder,
                                   more={"PATH": os.path.join(folder, "bin") + ":" + os.environ["PATH"],
                                         "TMPDIR": os.path.join(folder, "tmp")})
            result = subprocess.run(["bash", "-c", script], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            problems = []
            if result.returncode != 0:
                problems.append("status %d: %r" % (result.returncode, (result.stdout + result.stderr)[-400:]))
            for board in boards:
                if not self.written(folder, os.path.basename(board)):
                    problems.append("%s does not hold the whole image" % os.path.basename(board))
            lines = (programs.read_text(log) or "").split("\n")
            if sorted(line.split(",")[2] for line in lines[1:] if line) != sorted(serials.groups()):
                problems.append("log lines %r" % lines)
            screens = os.listdir(os.path.join(folder, "tmp"))
            if len(screens) != 1 or sorted(os.listdir(os.path.join(folder, "tmp", screens[0]))) != sorted(
                    s + ".txt" for s in serials.groups()):
                problems.append("the screens are not in one private folder: %s" % screens)
            elif os.stat(os.path.join(folder, "tmp", screens[0])).st_mode & 0o077:
                problems.append("the screens' folder is open to others")
            self.tally.check("the user guide's bash station script on two boards", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
def guide_block(guide, heading):
    """The indented lines of the user guide that follow the line ending with `heading`, up to the first
    blank line after them, without the indentation."""
    lines = guide.split("\n")
    start = next(i for i, line in enumerate(lines) if line.endswith(heading)) + 1
    while not lines[start]:
        start += 1
    block = []
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        block.append(line[2:])
    return block


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def guide_batch_files(runner):
    """The guide's run-one.bat and station.bat on two boards, the second a chip that stores a byte wrong."""
    options = runner.options
    with open(os.path.join(options.source, "packaging", "user-guide.txt"), encoding="utf-8") as f:
        guide = f.read()
    run_one = guide_block(guide, "one board and writes its status into a file of its own:")
    station = guide_block(guide, "status, shows them and ends with status 1 when any board failed:")
    folder = tempfile.mkdtemp(prefix="korv-station-bat-")
    try:
        os.mkdir(os.path.join(folder, "temp"))
        shutil.copyfile(os.path.join(options.source, "examples", CFG), os.path.join(folder, CFG))
        boards = {"A1B2C3A": {}, "D4E5F6A": {"corrupt": "0x50"}}
        for serial, chip in boards.items():
            with open(os.path.join(folder, serial + ".ini"), "w", encoding="ascii") as f:
                f.write(programs.board_text(programs.START_EEPROM, bridge={"serial": serial}, chip=chip))
        replaced = {"D:\\Line 3\\parts.csv": windows_path(os.path.join(folder, "parts.csv")),
                    "D:\\Golden\\TQ4702.cfg": windows_path(os.path.join(folder, CFG)),
                    "\\KORV47xx.exe": "\\KORV47xx-sim.exe"}
        files = {"run-one.bat": run_one, "station.bat": station,
                 # What a station's command prompt has: the installation's variable, its own TEMP.
                 "try.bat": ["@echo off", "set KORV47xx_PATH=" + windows_path(options.bin),
                             "set TEMP=" + windows_path(os.path.join(folder, "temp")),
                             "call station.bat", "echo station status %errorlevel%"]}
        for name, lines in files.items():
            text = "".join(line + "\r\n" for line in lines)
            for old, new in replaced.items():
                text = text.replace(old, new)
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        env = programs.run_env(options, os.path.join(folder, "data"),
                               ";".join(windows_path(os.path.join(folder, s + ".ini")) for s in boards), home=folder)
        problems = []
        if len(run_one) < 3 or len(station) < 10:
            problems.append("the guide's batch files not found: %r %r" % (run_one, station))
        try:
            result = subprocess.run([options.wrapper, "cmd", "/c", "try.bat"], cwd=folder, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=TIMEOUT)
            output = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        except subprocess.TimeoutExpired:
            output = None
            problems.append("station.bat did not end within %d s" % TIMEOUT)
        if output is not None:
            shown = [line for line in output.split("\n") if line]
            if shown != ["A1B2C3A: status 0", "D4E5F6A: status 1", "station status 1"]:
                problems.append("station.bat printed %r" % output)
        if not runner.written(folder, "A1B2C3A.ini"):
            problems.append("A1B2C3A does not hold the whole image")
        log = programs.read_text(os.path.join(folder, "parts.csv")) or ""
        rows = list(csv.DictReader(io.StringIO(log)))
        ends = sorted((row["bridge_serial"], row["exit_status"], row["outcome"]) for row in rows)
        if ends != [("A1B2C3A", "0", "ok"), ("D4E5F6A", "1", "mismatch")]:
            problems.append("log %r" % log)
        runner.tally.check("the user guide's station.bat and run-one.bat under cmd, one board failing", problems)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    options = programs.parse_options(parser)
    runner = Runner(options)
    runner.two_boards()
    runner.one_board()
    runner.waiting_question()
    if options.windows:
        guide_batch_files(runner)
    else:
        runner.guide_script()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
