#!/usr/bin/env python3
"""Runs of korv47xx-sim that end abruptly lose nothing already done; interrupted runs say so.

1. The board's save fault ([faults] save = partial | unrenamed) ends the run as a kill would, half-way
   through the temporary file or just before its rename: the board file still holds the old state,
   byte for byte, and the next run replaces the leftover temporary file and saves the new state.
The runs below log their bridge calls (KORV47XX_SIM_LOG); the kills are spread over the calls of a
clean run of the same command. Wine turns a SIGINT into the console's Ctrl-C, so the Windows programs
run them too, with status 1 for an interruption, a prefix of their own (the dump file lives in its one
roaming folder), and without SIGTERM, which wine does not pass on as a console event:
2. A realtime -CF killed (SIGKILL) at many points: the board file is whole and its EEPROM holds exactly
   the bytes the log shows acknowledged before the kill (or those and the next one, which the chip took
   while the kill cut off its acknowledge).
3. A realtime -DF killed at many points: the dump file holds the header and one line per byte the log
   shows read, in order (the line of the byte read last may be missing).
4. Killed while a question waits (the value question, the model question): the extraction file holds
   every register line and the board is unchanged. Killed during the extraction itself (Linux: its echo
   blocked on a full pipe): the extraction file of the last accepted run is unchanged and the temporary
   file beside it holds every line extracted before the kill.
5. SIGINT or SIGTERM: in the middle of -CF's write sequence, the sequence completes and the run stops
   before the CRC step (status 130 or 143, the red line, the bridge closed, the whole new image on the
   board); during -DF it stops at the next byte with a dump line for every byte read; at either question
   it stops with nothing written. (Windows reads a question's answer from a pipe on through a Ctrl-C:
   there the input ends just after the signal.)

Prints "N passed, N failed" at the end.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import programs
from programs import SANITIZER, board_eeprom, dump_text, eeprom_after, read_text

OLD = programs.START_EEPROM
NEW = programs.DEFAULT_EEPROM  # what examples/TQ4702.cfg writes over 0x40..0x74
CF_BYTES = 0x35

WRITTEN = "Interrupted: every byte of the write sequence was written; the command stopped before its next step\n"
NOTHING = "Interrupted: no EEPROM byte was written; the command stopped before its next step\n"
BYE = "\nClose KORV47xx Configuration Tool communication ... Bye \n"
QUESTION = " Do you really want to proceed (1 = Yes / 0 = No) ? \n"


def board_text(realtime=0, save=None):
    return programs.board_text(OLD, bridge={"realtime": realtime}, faults={"save": save} if save else None)


def logged_calls(folder):
    return programs.logged_calls(os.path.join(folder, "calls.log"))


def eeprom_writes(calls):
    """The acknowledged write transactions that carry the EEPROM key."""
    return [c for c in calls if c.kind == "write" and c.status == 0 and c.data[:2] == b"\x1b\xc6"]


def dump_reads(calls):
    """(address, value) of each byte the dump read: the reads after identification's model read,
    which follows the fourth reset (two when the bridge opens, two before identification)."""
    resets = [i for i, c in enumerate(calls) if c.kind == "reset"]
    if len(resets) < 4:
        return []
    pairs = []
    address = None
    for c in calls[resets[3] + 1:]:
        if c.kind == "write" and c.status == 0 and len(c.data) == 1:
            address = c.data[0]
        elif c.kind == "read" and c.status == 0:
            pairs.append((address, c.data[0]))
    return pairs[1:]


def rule_breaking_cfg(source):
    """examples/TQ4702.cfg with a value that breaks a rule, so that -CF asks its value question."""
    with open(os.path.join(source, "examples", "TQ4702.cfg"), encoding="ascii") as f:
        text = f.read()
    assert "0x46=0x00" in text
    return text.replace("0x46=0x00", "0x46=0x01")


class Runner:
    def __init__(self, options):
        self.options = options
        self.tally = programs.Tally(show_passed=False)
        self.wine_prefix = programs.wine_prefix()
        # A wrapper slows every run; wine boots a new prefix at its first run.
        self.timeout = 300 if options.wrapper else 60

    def data(self, folder):
        """The per-user data folder of a run in the folder."""
        return programs.data_folder(self.options, folder, self.wine_prefix)

    def interrupted_status(self, sig):
        return 1 if self.options.windows else 128 + sig

    def command(self, args):
        return programs.command(self.options, "sim", args)

    def env(self, folder):
        return programs.run_env(self.options, self.data(folder), os.path.join(folder, "board.ini"),
                                prefix=self.wine_prefix, more={"KORV47XX_SIM_LOG": os.path.join(folder, "calls.log")})

    def check(self, name, problems):
        self.tally.check(name, problems)

    def save_faults(self):
        for save in ("partial", "unrenamed"):
            folder = tempfile.mkdtemp(prefix="korv-interrupted-")
            try:
                board = os.path.join(folder, "board.ini")
                before = board_text(save=save).encode()
                with open(board, "wb") as f:
                    f.write(before)
                problems = []
                run = subprocess.run(self.command(["-CS", "0x50", "0xAA"]), cwd=folder, env=self.env(folder),
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                if run.returncode != 9:
                    problems.append("status %d, expected 9 (ended while saving)" % run.returncode)
                with open(board, "rb") as f:
                    if f.read() != before:
                        problems.append("the board file changed")
                if not programs.temporary_files(board):
                    problems.append("no temporary file left: the save fault did not stop the save")
                # The next run, without the fault, saves in a temporary file of its own; the one the
                # killed run left stays, as nobody can tell it from another run's.
                leftover = programs.temporary_files(board)
                with open(board, "wb") as f:
                    f.write(board_text().encode())
                again = subprocess.run(self.command(["-CS", "0x50", "0xAA"]), cwd=folder, env=self.env(folder),
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                expected = bytearray(OLD)
                expected[0x10] = 0xAA
                if again.returncode != 0 or board_eeprom(board) != bytes(expected):
                    problems.append("the next run did not save the new state (status %d)" % again.returncode)
                if programs.temporary_files(board) != leftover:
                    problems.append("temporary files after the next run: %s" % programs.temporary_files(board))
                self.check("save = %s" % save, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    # ---- runs that the test ends

    def folder(self, realtime, cfg=None):
        folder = tempfile.mkdtemp(prefix="korv-interrupted-")
        with open(os.path.join(folder, "board.ini"), "w", encoding="ascii") as f:
            f.write(board_text(realtime=realtime))
        if cfg is not None:
            name, text = cfg
            with open(os.path.join(folder, name), "w", encoding="ascii") as f:
                f.write(text)
        return folder

    def start(self, args, folder):
        """The run, its standard input an open pipe that gives nothing, its output in files."""
        programs.fresh_data_folder(self.options, folder, self.wine_prefix)
        out = open(os.path.join(folder, "stdout.txt"), "wb")
        err = open(os.path.join(folder, "stderr.txt"), "wb")
        try:
            return subprocess.Popen(self.command(args), cwd=folder, env=self.env(folder), stdin=subprocess.PIPE,
                                    stdout=out, stderr=err)
        finally:
            out.close()
            err.close()

    def wait_until(self, process, condition):
        """Polls until the condition holds; False when the run ended or the time ran out first."""
        end = time.monotonic() + self.timeout
        while time.monotonic() < end:
            if condition():
                return True
            if process.poll() is not None:
                return condition()
            time.sleep(0.0005)
        return False

    def finish(self, process, sig=None):
        """Sends the signal (if any), waits for the end and gives the status."""
        if sig is not None and process.poll() is None:
            process.send_signal(sig)
            if self.options.windows:
                process.stdin.close()
        try:
            return process.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None
        finally:
            process.stdin.close()

    def clean_calls(self, args, cfg=None):
        """The number of bridge calls of a clean realtime run."""
        folder = self.folder(1, cfg)
        try:
            process = self.start(args, folder)
            status = self.finish(process)
            if status != 0:
                raise RuntimeError("clean run of %s ended with %s" % (args, status))
            return len(logged_calls(folder))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def kill_points(self, args, points, cfg=None):
        """Log lengths at which to kill: spread from the start of the run to its last call."""
        total = self.clean_calls(args, cfg)
        return [i * total // points for i in range(points)]

    def killed_config(self, points):
        cfg = ("TQ4702.cfg", open(os.path.join(self.options.source, "examples", "TQ4702.cfg")).read())
        mid_sequence = 0
        for at in self.kill_points(["-CF", "TQ4702.cfg"], points, cfg):
            folder = self.folder(1, cfg)
            try:
                process = self.start(["-CF", "TQ4702.cfg"], folder)
                self.wait_until(process, lambda: len(logged_calls(folder)) >= at)
                self.finish(process, signal.SIGKILL)
                calls = logged_calls(folder)
                acknowledged = eeprom_after(calls)
                written = len(eeprom_writes(calls))
                problems = []
                eeprom = board_eeprom(os.path.join(folder, "board.ini"))
                if eeprom is None:
                    problems.append("torn board file")
                elif eeprom != acknowledged:
                    # The chip keeps a byte before it acknowledges it: the kill may have come in between.
                    in_flight = bytearray(acknowledged)
                    if written < CF_BYTES:
                        in_flight[written] = NEW[written]
                    if eeprom != bytes(in_flight):
                        problems.append("EEPROM %s, the log acknowledged %s" % (eeprom.hex(), acknowledged.hex()))
                if 0 < written < CF_BYTES:
                    mid_sequence += 1
                self.check("-CF killed after %d calls" % at, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        self.check("-CF kills in the middle of the write sequence", [] if mid_sequence >= points // 4 else
                   ["only %d of %d" % (mid_sequence, points)])

    def killed_during_extraction(self, shown_lines=20):
        """-CF killed while it echoes the CFG file (its standard output a full pipe that nobody reads): the
        extraction file of the last accepted run is as it was, and the temporary file holds every register
        line extracted before the kill, each written as it was read. Linux: the pipe's size is set."""
        import fcntl
        cfg = ("TQ4702.cfg", open(os.path.join(self.options.source, "examples", "TQ4702.cfg")).read())
        folder = self.folder(0, cfg)
        try:
            # The bytes -CF prints up to the end of the echo of its first `shown_lines` register lines.
            clean = subprocess.run(self.command(["-SWCRC", "TQ4702.cfg", "0x40", "0x74"]), cwd=folder,
                                   env=self.env(folder), stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=self.timeout).stdout
            ends = [m.end() for m in re.finditer(rb"CFG ADDRESS [^\n]*\n", clean)]
            previous = b"the record of the last accepted run\n"
            extraction = os.path.join(folder, "eeprom_write.txt")
            with open(extraction, "wb") as f:
                f.write(previous)
            reader, writer = os.pipe()
            try:
                size = fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
                os.write(writer, b"x" * (size - ends[shown_lines - 1]))
                out = open(os.path.join(folder, "stderr.txt"), "wb")
                process = subprocess.Popen(self.command(["-CF", "TQ4702.cfg"]), cwd=folder, env=self.env(folder),
                                           stdin=subprocess.PIPE, stdout=writer, stderr=out)
                out.close()

                def temporary_lines():
                    files = programs.temporary_files(extraction)
                    return read_text(os.path.join(folder, files[0])).count("\n") if files else 0

                blocked = self.wait_until(process, lambda: temporary_lines() >= shown_lines)
                time.sleep(0.2)  # blocked in the echo of the next line: nothing more comes
                self.finish(process, signal.SIGKILL)
            finally:
                os.close(reader)
                os.close(writer)
            problems = [] if blocked else ["the run did not reach line %d" % shown_lines]
            with open(extraction, "rb") as f:
                if f.read() != previous:
                    problems.append("the extraction file of the last accepted run changed")
            files = programs.temporary_files(extraction)
            lines = programs.extraction_text(os.path.join(folder, "TQ4702.cfg")).encode().splitlines(keepends=True)
            expected = b"".join(lines[:shown_lines])
            if len(files) != 1:
                problems.append("temporary files %s" % files)
            else:
                with open(os.path.join(folder, files[0]), "rb") as f:
                    if f.read() != expected:
                        problems.append("the temporary file does not hold the %d lines extracted" % shown_lines)
            if logged_calls(folder):
                problems.append("the bridge was used")
            self.check("-CF killed during the extraction (echo blocked on a full pipe)", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def killed_dump(self, points):
        mid_dump = 0
        for at in self.kill_points(["-DF"], points):
            folder = self.folder(1)
            try:
                process = self.start(["-DF"], folder)
                self.wait_until(process, lambda: len(logged_calls(folder)) >= at)
                self.finish(process, signal.SIGKILL)
                pairs = dump_reads(logged_calls(folder))
                text = read_text(os.path.join(self.data(folder), "eeprom_dump_read.txt"))
                problems = []
                if pairs:
                    # The line of the byte read last may be cut off by the kill, no other.
                    if text not in (dump_text(pairs), dump_text(pairs[:-1])):
                        problems.append("dump file %r after %d bytes read" % (text, len(pairs)))
                    if 1 < len(pairs) < 64:
                        mid_dump += 1
                elif text not in (None, "", "[Registers]\n"):
                    problems.append("dump file %r before the dump read a byte" % text)
                self.check("-DF killed after %d calls" % at, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        self.check("-DF kills in the middle of the dump", [] if mid_dump >= points // 4 else
                   ["only %d of %d" % (mid_dump, points)])

    def at_question(self, name, cfg, sig, expected_status, expected_tails):
        """-CF waiting at a question gets the signal: the extraction file is whole, nothing is written."""
        folder = self.folder(0, cfg)
        try:
            process = self.start(["-CF", cfg[0]], folder)
            asked = self.wait_until(process, lambda: QUESTION in (read_text(os.path.join(folder, "stderr.txt"))
                                                                  or ""))
            problems = [] if asked else ["the question was not asked"]
            extraction = read_text(os.path.join(folder, "eeprom_write.txt"))
            expected = programs.extraction_text(os.path.join(folder, cfg[0]))
            if extraction != expected:
                problems.append("extraction file %r while the question waits" % extraction)
            status = self.finish(process, sig)
            if status != expected_status:
                problems.append("status %s, expected %d" % (status, expected_status))
            stdout = read_text(os.path.join(folder, "stdout.txt"))
            if expected_tails and not stdout.endswith(expected_tails):
                problems.append("stdout ends %r, expected %r" % (stdout[-200:], expected_tails))
            if SANITIZER.search(stdout + read_text(os.path.join(folder, "stderr.txt"))):
                problems.append("sanitizer report")
            if eeprom_writes(logged_calls(folder)) or board_eeprom(os.path.join(folder, "board.ini")) != OLD:
                problems.append("the EEPROM was written")
            self.check(name, problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def questions(self):
        rules = ("rules.cfg", rule_breaking_cfg(self.options.source))
        other_model = ("TQ4700.cfg", open(os.path.join(self.options.source, "examples", "TQ4700.cfg")).read())
        mismatch = "CFG file and device target are not consistent\n"
        cancelled = "Operation cancelled.\n"
        # The value question comes before the bridge is opened, the model question with the bridge open.
        # Windows runs the Ctrl-C handler on a thread of its own, which may come after the wait for the
        # answer has ended: the question may then read as cancelled alone, with the same status.
        value_tails = (NOTHING, cancelled) if self.options.windows else (NOTHING,)
        model_tails = (mismatch + NOTHING + BYE, mismatch + cancelled) if self.options.windows else \
            (mismatch + NOTHING + BYE,)
        for sig, status in ((signal.SIGKILL, -9), (signal.SIGINT, self.interrupted_status(signal.SIGINT))):
            interrupted = sig != signal.SIGKILL
            self.at_question("%s at the value question" % sig.name, rules, sig, status,
                             value_tails if interrupted else ())
            self.at_question("%s at the model question" % sig.name, other_model, sig, status,
                             model_tails if interrupted else ())

    def interrupted(self, name, args, cfg, ready, sig, status, check):
        """The run gets the signal once ready(calls) holds; check(folder, calls at the signal, stdout,
        problems) looks at what it left."""
        folder = self.folder(1, cfg)
        try:
            process = self.start(args, folder)
            at_signal = []
            if self.wait_until(process, lambda: ready(logged_calls(folder))):
                at_signal = logged_calls(folder)
            problems = [] if at_signal else ["the run ended before the point of the signal"]
            ended = self.finish(process, sig)
            if ended != status:
                problems.append("status %s, expected %d" % (ended, status))
            stdout = read_text(os.path.join(folder, "stdout.txt"))
            if SANITIZER.search(stdout + read_text(os.path.join(folder, "stderr.txt"))):
                problems.append("sanitizer report")
            calls = logged_calls(folder)
            if [c.kind for c in calls[-2:]] != ["uninit", "close"]:
                problems.append("the bridge was not closed at the end")
            check(folder, at_signal, calls, stdout, problems)
            self.check(name, problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def signals(self):
        cfg = ("TQ4702.cfg", open(os.path.join(self.options.source, "examples", "TQ4702.cfg")).read())

        def config_checks(folder, at_signal, calls, stdout, problems):
            if len(eeprom_writes(at_signal)) >= CF_BYTES:
                problems.append("the signal came after the write sequence")
            if not stdout.endswith("\n" + WRITTEN + BYE):
                problems.append("stdout ends %r" % stdout[-300:])
            if "CRC" in stdout or any(c.kind == "write" and c.data[:1] == b"\x1e" for c in calls):
                problems.append("the CRC step ran")
            if board_eeprom(os.path.join(folder, "board.ini")) != NEW:
                problems.append("the board does not hold the whole new image")

        for sig in (signal.SIGINT,) if self.options.windows else (signal.SIGINT, signal.SIGTERM):
            self.interrupted("%s in the middle of -CF's write sequence" % sig.name, ["-CF", "TQ4702.cfg"], cfg,
                             lambda calls: len(eeprom_writes(calls)) >= 5, sig, self.interrupted_status(sig),
                             config_checks)

        def dump_checks(folder, at_signal, calls, stdout, problems):
            pairs = dump_reads(calls)
            if not 3 <= len(pairs) < 64:
                problems.append("%d bytes read: the dump did not stop in the middle" % len(pairs))
            text = read_text(os.path.join(self.data(folder), "eeprom_dump_read.txt"))
            if text != dump_text(pairs):
                problems.append("dump file %r for %d bytes read" % (text, len(pairs)))
            if not stdout.endswith(" \n" + NOTHING + BYE) or "Dump operation" in stdout:
                problems.append("stdout ends %r" % stdout[-300:])

        self.interrupted("SIGINT in the middle of -DF", ["-DF"], None, lambda calls: len(dump_reads(calls)) >= 3,
                         signal.SIGINT, self.interrupted_status(signal.SIGINT), dump_checks)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--points", type=int, default=24, help="kill points per command")
    options = programs.parse_options(parser)
    runner = Runner(options)
    runner.save_faults()
    runner.killed_config(options.points)
    runner.killed_dump(options.points)
    if not options.windows:
        runner.killed_during_extraction()
    runner.questions()
    runner.signals()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
