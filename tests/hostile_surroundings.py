#!/usr/bin/env python3
"""The programs where scripts and users put them: a pipe that closes, closed standard streams, a FIFO
where a file would be created, a terminal that must keep its colours.

1. -CF piped into `head -90` (a board with real-time pauses, so the reader is gone long before the
   last write): the run completes, its status tells the outcome (0; 1 when the chip stores a wrong
   byte) and the board holds the whole new image.
2. Closed standard streams: -DF with standard output closed leaves a dump file of dump lines only
   (no console line in it); -CF with all three closed (under wine standard output only) leaves the
   extraction file of register lines only, and writes the chip.
3. FIFOs: one in place of the dump file is skipped (-RS ends, reads and prints its byte, writes
   nothing into it even with a reader at its other end); one in place of eeprom_write.txt refuses
   the CFG file with "Can't open output file eeprom_write.txt" before the bridge is opened.
4. Linux, under a pseudo-terminal: a run that wrote colours ends with the colour reset, whatever way
   it ends (done, refused, early return, cancelled); with NO_COLOR neither colours nor the title are
   written.
5. Windows, under wine in a pseudo-terminal, a run inside `cmd /c` between two runs of the console
   probe (--console-probe): a CFG file named in Cyrillic is read, and the probe finds the console's
   text attribute, output code page and title after the run as they were before it.

Each runs on both programs (the tool on the test libraries) where the platform allows. Prints
"N passed, N failed" at the end.
"""
import argparse
import os
import pty
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time

import programs

# 0x40..0x74 unlike what examples/TQ4702.cfg writes, so a write left half-way shows.
OLD = programs.START_EEPROM
NEW = programs.DEFAULT_EEPROM
CFG = "TQ4702.cfg"
CANT_OPEN_EXTRACTION = "Can't open output file eeprom_write.txt"
# Breaks value rules: -VF reports them in red and goes on.
RULES_CFG = "rules.cfg"
RULES_TEXT = "[Registers]\n0x40=0x06\n0x41=0x06\n[Options]\nChip=TQ4702\n"
TIMEOUT = 60


def board_text(realtime=0, corrupt="none"):
    return programs.board_text(OLD, bridge={"realtime": realtime}, chip={"corrupt": corrupt})


class Runner:
    def __init__(self, options):
        self.options = options
        self.windows = options.windows
        self.newline = "\r\n" if self.windows else "\n"
        self.tally = programs.Tally()
        self.check = self.tally.check
        self.programs = ["tool", "sim"] if options.libraries else ["sim"]

    def folder(self, board):
        folder = tempfile.mkdtemp(prefix="korv-hostile-")
        shutil.copyfile(os.path.join(self.options.source, "examples", CFG), os.path.join(folder, CFG))
        with open(os.path.join(folder, "board.ini"), "w", encoding="ascii") as f:
            f.write(board)
        return folder

    def data_folder(self, folder):
        return programs.fresh_data_folder(self.options, folder)

    def env(self, program, folder, data):
        libraries = os.path.join(self.options.libraries, "test") if program == "tool" and self.options.libraries \
            else None
        return programs.run_env(self.options, data, os.path.join(folder, "board.ini"), home=folder,
                                libraries=libraries)

    def piped_into_head(self):
        for program in self.programs:
            # A chip that stores 0x50 wrong: the CRCs differ, and the status must say so.
            corrupted = NEW[:0x10] + bytes([NEW[0x10] ^ 1]) + NEW[0x11:]
            for corrupt, status, stored in (("none", 0, NEW), ("0x50", 1, corrupted)):
                folder = self.folder(board_text(realtime=1, corrupt=corrupt))
                try:
                    env = self.env(program, folder, self.data_folder(folder))
                    run = subprocess.Popen(programs.command(self.options, program, ["-CF", CFG]), cwd=folder,
                                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL)
                    head = subprocess.Popen(["head", "-90"], stdin=run.stdout, stdout=subprocess.PIPE)
                    run.stdout.close()  # head alone reads it: when head ends, nobody does
                    shown = head.communicate(timeout=TIMEOUT)[0]
                    problems = []
                    try:
                        ended = run.wait(timeout=TIMEOUT)
                    except subprocess.TimeoutExpired:
                        run.kill()
                        ended = "none (killed after %d s)" % TIMEOUT
                    if ended != status:
                        problems.append("status %s, expected %d" % (ended, status))
                    if shown.count(b"\n") != 90:
                        problems.append("head showed %d lines" % shown.count(b"\n"))
                    if b"WRITE: 0x01 | Address 0x74" in shown:
                        problems.append("the whole run fitted in 90 lines: the pipe never closed under it")
                    eeprom = programs.board_eeprom(os.path.join(folder, "board.ini"))
                    if eeprom != stored:
                        problems.append("board EEPROM %s" % (eeprom.hex() if eeprom else None))
                    self.check("%s -CF | head -90, corrupt = %s" % (program, corrupt), problems)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)

    def with_closed(self, program, args, closed, folder, data):
        """Runs the program with the standard streams of `closed` ("<&-", ">&-", "2>&-") closed."""
        line = 'exec "$@" ' + " ".join(closed)
        command = ["sh", "-c", line, "sh"] + programs.command(self.options, program, args)
        return subprocess.run(command, cwd=folder, env=self.env(program, folder, data), timeout=TIMEOUT,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def closed_streams(self):
        for program in self.programs:
            folder = self.folder(board_text())
            try:
                data = self.data_folder(folder)
                run = self.with_closed(program, ["-DF"], [">&-"], folder, data)
                problems = [] if run.returncode == 0 else ["status %d" % run.returncode]
                with open(os.path.join(data, "eeprom_dump_read.txt"), encoding="ascii", errors="replace",
                          newline="") as f:
                    dump = f.read()
                if dump != programs.dump_text([(0x40 + i, b) for i, b in enumerate(OLD)], self.newline):
                    problems.append("dump file %r" % dump[:300])
                if run.stderr:
                    problems.append("stderr %r" % run.stderr[:200])
                self.check("%s -DF >&-: the dump file holds the dump alone" % program, problems)

                # Wine's own start takes closed descriptors before the program runs (with standard input and
                # output, or output and error closed it never runs it, or it ends half-way): only standard
                # output is closed there.
                closed = [">&-"] if self.windows else ["<&-", ">&-", "2>&-"]
                run = self.with_closed(program, ["-CF", CFG], closed, folder, data)
                problems = [] if run.returncode == 0 else ["status %d" % run.returncode]
                with open(os.path.join(folder, "eeprom_write.txt"), encoding="ascii", errors="replace",
                          newline="") as f:
                    extraction = f.read()
                if extraction != programs.extraction_text(os.path.join(self.options.source, "examples", CFG),
                                                          self.newline):
                    problems.append("extraction file %r" % extraction[:300])
                if programs.board_eeprom(os.path.join(folder, "board.ini")) != NEW:
                    problems.append("the chip was not written")
                self.check("%s -CF %s: the extraction file holds the register lines alone"
                           % (program, " ".join(closed)), problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def fifos(self):
        for program in self.programs:
            for reader in (False, True):
                folder = self.folder(board_text())
                data = self.data_folder(folder)
                dump = os.path.join(data, "eeprom_dump_read.txt")
                os.mkfifo(dump)
                far_end = None
                try:
                    if reader:
                        far_end = os.open(dump, os.O_RDONLY | os.O_NONBLOCK)
                    problems = []
                    try:
                        run = subprocess.run(programs.command(self.options, program, ["-RS", "0x40"]), cwd=folder,
                                             env=self.env(program, folder, data), timeout=TIMEOUT,
                                             stdin=subprocess.DEVNULL, capture_output=True)
                        if run.returncode != 0:
                            problems.append("status %d" % run.returncode)
                        if b"READ: 0xa5 | Address 0x40 " not in run.stdout:
                            problems.append("no READ line")
                    except subprocess.TimeoutExpired:
                        problems.append("waited on the FIFO for %d s" % TIMEOUT)
                    if not stat.S_ISFIFO(os.lstat(dump).st_mode):
                        problems.append("the FIFO was replaced")
                    if far_end is not None and os.read(far_end, 4096):
                        problems.append("dump lines went into the FIFO")
                    self.check("%s -RS with a FIFO as the dump file%s"
                               % (program, ", a reader at its end" if reader else ""), problems)
                finally:
                    if far_end is not None:
                        os.close(far_end)
                    os.remove(dump)
                    shutil.rmtree(folder, ignore_errors=True)

            folder = self.folder(board_text())
            try:
                data = self.data_folder(folder)
                os.mkfifo(os.path.join(folder, "eeprom_write.txt"))
                problems = []
                try:
                    run = subprocess.run(programs.command(self.options, program, ["-CF", CFG]), cwd=folder,
                                         env=self.env(program, folder, data), timeout=TIMEOUT,
                                         stdin=subprocess.DEVNULL, capture_output=True)
                    if run.returncode != 1:
                        problems.append("status %d" % run.returncode)
                    if run.stderr.decode("ascii", "replace").replace("\r\n", "\n") != CANT_OPEN_EXTRACTION + "\n":
                        problems.append("stderr %r" % run.stderr[:300])
                    if b"Initialized" in run.stdout:
                        problems.append("the bridge was opened")
                except subprocess.TimeoutExpired:
                    problems.append("waited on the FIFO for %d s" % TIMEOUT)
                if programs.board_eeprom(os.path.join(folder, "board.ini")) != OLD:
                    problems.append("the chip was written")
                self.check("%s -CF with a FIFO as eeprom_write.txt" % program, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    @staticmethod
    def on_terminal(command, cwd, env, answers=True):
        """Runs the command with a pseudo-terminal as its output streams, and as its input unless it gets no
        answers (end of input: every question cancels); (status, what the terminal got)."""
        master, slave = pty.openpty()
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=slave if answers else subprocess.DEVNULL,
                                   stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        shown = b""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the last holder of the terminal ended
                    break
                if not chunk:
                    break
                shown += chunk
        os.close(master)
        if process.poll() is None:
            process.kill()
        return process.wait(), shown

    def colour_reset(self):
        title = b"\x1b]0; KORV47xx CONFIGURATOR TOOL\x07"
        runs = [("sim", ["-TEST"], 0, "done"), ("sim", ["-CF", "missing.cfg"], 1, "refused"),
                ("sim", [], 1, "no option"), ("sim", ["-RS", "0x10"], 1, "invalid, not answered"),
                ("sim", ["-CF", CFG], 1, "cancelled at the model question"),
                ("sim", ["-VF", RULES_CFG], 1, "the value report, then the verification")]
        if self.options.libraries:
            runs.append(("tool", ["-TEST"], 0, "done"))
        for program, args, status, how in runs:
            folder = self.folder(board_text())
            try:
                if CFG in args:
                    with open(os.path.join(folder, CFG), "a", encoding="ascii") as f:
                        f.write("Chip=TQ4701\n")  # the last model line wins: not the chip's model
                with open(os.path.join(folder, RULES_CFG), "w", encoding="ascii") as f:
                    f.write(RULES_TEXT)
                env = self.env(program, folder, self.data_folder(folder))
                # NO_COLOR is read alike on every way out: one run shows it.
                for no_color in (False, True) if args == ["-TEST"] else (False,):
                    if no_color:
                        env["NO_COLOR"] = "1"
                    ended, shown = self.on_terminal(programs.command(self.options, program, args), folder, env,
                                                    answers=False)
                    problems = [] if ended == status else ["status %d, expected %d" % (ended, status)]
                    if no_color:
                        if b"\x1b" in shown:
                            problems.append("an escape sequence with NO_COLOR: %r" % shown[:120])
                    else:
                        if b"\x1b[96m" not in shown or title not in shown:
                            problems.append("no colour or no title: %r" % shown[:120])
                        if not shown.endswith(b"\x1b[0m"):
                            problems.append("does not end with the colour reset: %r" % shown[-120:])
                        # After the red value report, what the command goes on to print is in the normal colour.
                        announced = shown.find(b"- Verify full operation requested")
                        if RULES_CFG in args and (announced < 0 or shown.rfind(b"\x1b[9", 0, announced)
                                                  != shown.rfind(b"\x1b[96m", 0, announced)):
                            problems.append("the verification is not printed in the normal colour: %r"
                                            % shown[max(0, announced - 200):announced + 40])
                    self.check("%s %s on a terminal%s: %s"
                               % (program, " ".join(args), " with NO_COLOR" if no_color else "", how), problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def windows_console(self):
        """A run of KORV47xx.exe in cmd, with the console probe before and after it in the same console."""
        folder = self.folder(board_text())
        try:
            name = "тест.cfg"
            shutil.copyfile(os.path.join(folder, CFG), os.path.join(folder, name))
            program = "Z:" + programs.program(self.options, "tool").replace("/", "\\")
            probe = "Z:" + self.options.console_probe.replace("/", "\\")
            line = "title Before& %s& %s -SWCRC %s 0x40 0x74& %s" % (probe, program, name, probe)
            command = ([self.options.wrapper] if self.options.wrapper else ["wine"]) + ["cmd", "/c", line]
            ended, shown = self.on_terminal([w.encode("utf-8") for w in command], folder,
                                            self.env("tool", folder, self.data_folder(folder)))
            # Wine draws the console on the terminal: it hides the cursor around each character and moves
            # it over blanks.
            text = re.sub(r"\x1b\[\?25[hl]", "", shown.decode("utf-8", "replace"))
            text = re.sub(r"\x1b\[K\x1b\[(\d+)C", lambda blank: " " * int(blank.group(1)), text)
            problems = [] if ended == 0 else ["status %d" % ended]
            # Found and read through cmd's wide command line. How the name looks is not checked here: wine's C
            # library converts console text byte by byte itself, where Windows' hands the UTF-8 to the console.
            if "Software CRC value is 0x5082" not in text:
                problems.append("the CFG file named in Cyrillic was not read")
            states = re.findall(r"console probe: [^\r\n]*", text)
            if len(states) != 2 or "title [Before]" not in states[0]:
                problems.append("probe lines %s" % states)
            elif states[1] != states[0]:
                problems.append("before the run %s, after it %s" % (states[0], states[1]))
            if problems:
                problems.append("the console showed %r" % text[-400:])
            self.check("KORV47xx.exe in cmd: a Cyrillic name read, the console as found after", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--libraries", help="folder of the test bridge libraries: the tool runs on them too")
    parser.add_argument("--console-probe", help="Windows: the console probe program, which prints the console's "
                                                "attribute, output code page and title")
    options = programs.parse_options(parser)
    if options.libraries:
        options.libraries = os.path.abspath(options.libraries)
    if options.console_probe:
        options.console_probe = os.path.abspath(options.console_probe)
    runner = Runner(options)
    runner.piped_into_head()
    runner.closed_streams()
    runner.fifos()
    if not options.windows:
        runner.colour_reset()
    elif options.console_probe:
        runner.windows_console()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
