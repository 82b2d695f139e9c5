#!/usr/bin/env python3
"""Runs side by side on a station: realtime -CF runs started together on the simulator.

1. Two boards, each run choosing its own with KORV47XX_BRIDGE: both end with 0 and both boards hold
   the whole new image. (How long they take together against one run alone is a benchmark:
   scripts/bench-side-by-side.sh.)
2. Two runs on the same board: one ends with 0, the other is refused before any I2C transaction with
   the in-use line and status 1; the board holds the whole new image, never a torn file.
3. The runs of 1 share one KORV47XX_LOG: it holds the header and both runs' lines, each whole.

Each runs on the native and the Windows programs (under wine). Prints "N passed, N failed" at the end.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import programs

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
                           "chip_crc,exit_status,outcome,part_serial":
                problems.append("header %r" % lines[0])
            parts = sorted(line.split(",")[2] for line in lines[1:] if line)
            if parts != ["TQ0001A", "TQ0002A"] or lines[-1] != "":
                problems.append("lines %r" % lines[1:])
            elif any(not line.endswith(",0,ok,") for line in lines[1:] if line):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    options = programs.parse_options(parser)
    runner = Runner(options)
    runner.two_boards()
    runner.one_board()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
