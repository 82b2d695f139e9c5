#!/usr/bin/env python3
"""Fault sweep: every chip command on the simulated board, once with the k-th bridge call failing for
every k its clean run makes.

Per command, a clean run with the call log (KORV47XX_SIM_LOG) gives the calls and what each one is for
(enumeration, open, chip search, identification, the command's own transfers). Then, for each k, a run
on a fresh board with "[faults] call = k" must:
  - end in time, without a sanitizer report, with status 0 or 1;
  - make the same first k - 1 calls as the clean run, and fail the k-th;
  - end with the lines of that failure and status 1, or, where the tool ignores that call's failure
    by design (close, uninitialise, the first reset, a probe of an empty address, ...), end as the
    clean run does;
  - stop transferring after the failure (only -CM goes on with its next pair, and the chip search
    with its next address);
  - leave a valid board file whose EEPROM holds exactly what the acknowledged writes stored;
  - leave the dump file with exactly the bytes echoed before the failure (empty after a read run
    without echo, absent when nothing was read);
  - leave the CFG file unchanged and the extraction file complete;
  - end its channel (KORV47XX_CHANNEL) with the run's status and, for a failure, the reason;
  - for -VF and -SF, which only read the chip: send no EEPROM write at all; -SF leaves no temporary
    file and no half file: the saved file exists only after status 0, and then holds every byte of
    the clean run's (without the Chip= line when the model byte could not be read).

--program i2c runs the tool through the fake i2c-dev adapter (--fake-i2c) instead of the simulator:
there the run's calls are its transfers alone, each one message of one I2C_RDWR call, and each fails in
turn as the adapter reports a transfer the chip does not acknowledge.

--sample sweeps, per command, only the first and last call of each stretch of calls of one kind.
--bridge VALUE runs every run with KORV47XX_BRIDGE=VALUE naming the board's bridge: the chosen path
fails and ends exactly as the first bridge's does.
Prints one line per command and "N passed, N failed" at the end.
"""
import argparse
import concurrent.futures
import contextlib
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import programs
from programs import SANITIZER, START_EEPROM

CLOSE = "Close KORV47xx Configuration Tool communication ... Bye "
STATE = "KORV47xx Configuration Tool State: "
NOT_FOUND = STATE + "KORV47xx Configuration Tool not found"
RW_ERROR = {"write": "KORV47xx Configuration Tool write error", "read": "KORV47xx Configuration Tool read error"}
FAILED_STATUS = 18  # the simulated board's status for a fault the board file asks for

CHIP = 0x1B
CFG = "TQ4702.cfg"
SAVED = "saved.cfg"  # the file -SF writes
# (name, arguments); "{cfg}" is the CFG file copied into the run's folder.
COMMANDS = [
    ("-TEST", ["-TEST"]),
    ("-DF", ["-DF"]),
    ("-RS", ["-RS", "0x45"]),
    ("-RM", ["-RM", "0x50", "0x53"]),
    ("-RMR", ["-RMR", "0x00", "0x03"]),
    ("-CF", ["-CF", "{cfg}"]),
    ("-CS", ["-CS", "0x50", "0xAA"]),
    ("-CM", ["-CM", "0x50", "0x11", "0x3F", "0x22", "0x51", "0x33"]),
    ("-DBG_CMR", ["-DBG_CMR", "0x10", "0x55", "0x11", "0x66"]),
    ("-WMR", ["-WMR", "0x10", "0x55"]),
    ("-HWCRC", ["-HWCRC", "0x40", "0x7F"]),
    ("-CRC", ["-CRC", "{cfg}", "0x40", "0x74"]),
    ("-DBG_FDC", ["-DBG_FDC"]),
    ("-SR", ["-SR"]),
    ("-BDM", ["-BDM"]),
    ("-VF", ["-VF", "{cfg}"]),
    ("-SF", ["-SF", SAVED]),
]
# The commands that read the chip without echo: their reads leave the dump file empty.
READ_ONLY = ("-VF", "-SF")
# The last lines of a failed transfer of the command itself; "{rw}" is the read operation's error line,
# "{sw}" the software CRC of the clean run.
MISMATCH_CF = ["", " Configuration operation failed - Hardware and Software CRC doesn't match ! ",
               "Software CRC value is {sw} ", "Hardware CRC value is 0000 ", "", CLOSE]
MISMATCH_CRC = ["", " Hardware and Software CRC doesn't match ! ", "Software CRC value is {sw} ",
                "Hardware CRC value is 0000 ", "", CLOSE]
MISMATCH_VF = MISMATCH_CRC[:-2] + ["Verify full operation failed: the device does not hold the CFG file", "", CLOSE]
MISMATCH_SF = MISMATCH_CRC[:-2] + ["Save full operation error", "", CLOSE]
TRANSFER_TAILS = {
    ("-DF", "read"): ["{rw}", "Dump operation error", "", CLOSE],
    ("-RS", "read"): ["{rw}", "Read single operation error"],
    ("-RM", "read"): ["{rw}", "Read multiple operation error"],
    ("-RMR", "read"): ["{rw}", "Read multiple register operation error"],
    ("-CF", "keyed"): ["I2C write error", "I2C write  error", "{written}"],
    ("-CF", "crc-command"): ["CRC operation error"] + MISMATCH_CF,
    ("-CF", "crc-result"): ["{rw}"] + MISMATCH_CF,
    ("-CS", "keyed"): ["I2C write error", "I2C write error",
                       "0xaa was not written to 0x50: the chip holds its old value; program it again with -CS"],
    ("-CS", "read"): ["{rw}", "Read back error",
                      "0xaa was written to 0x50 but not read back, so not verified; program it again with -CS"],
    ("-CM", "keyed"): ["Configure multiple operation error",
                       "2 of 3 pairs were written; not written: 0x%02x. The chip holds part of the new values: run "
                       "the command again"],
    ("-DBG_CMR", "block"): ["I2C write error", "Multiple configuration regs operation error"],
    ("-WMR", "block"): ["I2C write error", "Multiple write regs access operation error"],
    ("-HWCRC", "crc-command"): ["CRC operation error", " Hardware CRC value is 0000 ", "", CLOSE],
    ("-HWCRC", "crc-result"): ["{rw}", " Hardware CRC value is 0000 ", "", CLOSE],
    ("-CRC", "crc-command"): ["CRC operation error"] + MISMATCH_CRC,
    ("-CRC", "crc-result"): ["{rw}"] + MISMATCH_CRC,
    ("-DBG_FDC", "entry"): ["I2C write error", "Test Mode Entry operation error"],
    ("-DBG_FDC", "keyed"): ["I2C write error", "Configure default operation error"],
    ("-DBG_FDC", "exit"): ["I2C write error", "Test Mode Exit operation error"],
    ("-SR", "block"): ["I2C write error", "Soft Reset mode operation error"],
    ("-BDM", "block"): ["I2C write error", "Backdoor mode operation error"],
    ("-VF", "read"): ["{rw}", "Verify full operation error", "", CLOSE],
    ("-VF", "crc-command"): ["CRC operation error"] + MISMATCH_VF,
    ("-VF", "crc-result"): ["{rw}"] + MISMATCH_VF,
    ("-SF", "read"): ["{rw}", "Save full operation error", "", CLOSE],
    ("-SF", "crc-command"): ["CRC operation error"] + MISMATCH_SF,
    ("-SF", "crc-result"): ["{rw}"] + MISMATCH_SF,
}
def board_text(call=0):
    return programs.board_text(START_EEPROM, bridge={"devices": "FT4222 A, FT4222 B"}, chip={"address": "0x1B"},
                               faults={"call": call} if call else None)


def contexts(command, calls):
    """What each call of a clean run is for."""
    result = []
    enumeration = 0
    resets = 0
    identified = False  # the model byte has been asked for
    identified_read = False
    for i, call in enumerate(calls):
        kind = call.kind
        if kind == "list":
            enumeration += 1
            resets = 0
            context = "list"
        elif kind == "detail":
            context = "detail%d" % call.index
        elif kind == "reset":
            resets += 1
            context = "reset%d" % resets
        elif kind in ("open", "init", "close", "uninit"):
            context = kind
        elif kind == "read" and i and calls[i - 1].data == b"\x79" and not identified_read:
            context = "identify"
            identified_read = True
        elif not identified and command != "-DBG_FDC":
            # The chip search, two transactions per probe, then the model byte.
            address_write = call if kind == "write" else calls[i - 1]
            if address_write.data == b"\x79":
                context = "identify"
                identified = True
            else:
                context = "probe-chip" if call.slave == CHIP else "probe-empty"
        else:
            context = transfer_context(call, calls[i - 1] if i else None)
        result.append((context, enumeration))
    return result


def transfer_context(call, previous):
    data = call.data if call.kind == "write" else previous.data
    if data[:1] == b"\x1e":
        return "crc-command"
    if data[:1] in (b"\x20", b"\x21") and len(data) == 1:
        return "crc-result"
    if len(data) == 1:
        return "read"
    if len(data) == 4 and data[0] == 0x1B and data[1] in (0xC6, 0x93):
        return "keyed"
    if data == bytes([0x1B, 0x93, 0x31, 0xC6, 0x24, 0x01]):
        return "entry"
    if data == bytes([0x1B, 0x93, 0x31, 0xC6, 0x24, 0x00]):
        return "exit"
    return "block"


def expectation(command, context, enumeration, call, clean, before):
    """(status, tail lines) the failure of this call must end with; None: ends as the clean run.
    `before`: the calls of the clean run before this one."""
    fdc = command == "-DBG_FDC"
    test = ["Test sequence operation failed"] if command == "-TEST" else []
    if fdc and context == "close" and enumeration == 1:
        # The bridge stays open: the reopen fails, and so does the I2C master init on no handle.
        return 1, [STATE + "Initialization failed"]
    if context == "identify" and command == "-CF":
        # An unknown model is not the file's: nobody answers the question, so nothing is written.
        return 1, ["Operation cancelled."]
    if context in ("close", "uninit", "probe-empty", "identify"):
        return None  # results never looked at, or a probe that fails anyway, or an unknown model
    if context == "detail1" or (fdc and enumeration == 2 and context in ("list", "detail0")):
        return None  # not an FT4222 A; or the list of the first opening is still there
    if context.startswith("reset") and (fdc or context != "reset2"):
        return None  # only the second reset of the opening is looked at
    if context in ("list", "detail0"):
        return 1, [NOT_FOUND] if fdc else [NOT_FOUND] + test + ["", CLOSE]
    if fdc and context in ("open", "init"):
        return 1, [STATE + "Initialization failed"]
    state = {"open": " Connection failed", "init": "Initialization failed", "reset2": "Reset failed",
             "probe-chip": "Couldn't discover TQ4700 device slave address"}.get(context)
    if state is not None:
        return 1, [STATE + state] + test + ["", CLOSE]
    tail = TRANSFER_TAILS[(command, context)]
    sw = clean["sw"]
    if command == "-CM":
        tail = [tail[0], tail[1] % call.data[2]]
    # The image bytes acknowledged before the failing one: what the chip now holds of the file.
    written = sum(1 for c in before if c.kind == "write" and c.data[:2] == b"\x1b\xc6")
    written_line = ("%d of 53 bytes were written, 0x40 to 0x%02x: the chip holds part of the new configuration and"
                    " part of its old one; program it again with -CF before it is used" % (written, 0x3f + written)
                    if written else
                    "0 of 53 bytes were written: the chip holds its old configuration; program it again with -CF")
    return 1, [line.replace("{rw}", RW_ERROR[call.kind]).replace("{sw}", sw).replace("{written}", written_line)
               for line in tail]


def board_eeprom(path, problems):
    """The EEPROM of a board file, checking that the file is whole: every line as laid down, only the
    eeprom line (and a registers line) brought up to date."""
    text = programs.read_text(path)
    eeprom = programs.board_eeprom(path)
    if text is None or eeprom is None:
        problems.append("board file missing, cut off or without one eeprom line: %r" % text)
        return None
    lines = text.split("\n")[:-1]
    expected = [l for l in board_text().split("\n") if l]
    kept = [l for l in lines if l and not l.startswith(("eeprom =", "registers =", "call =", "[faults]"))]
    if kept != [l for l in expected if not l.startswith("eeprom =")]:
        problems.append("board file lines changed: %r" % lines)
    registers = [l for l in lines if l.startswith("registers =")]
    if len(registers) > 1 or not all(re.fullmatch(r"registers = ([0-9A-F]{2} ){63}[0-9A-F]{2}", l) for l in registers):
        problems.append("malformed registers lines: %r" % registers)
    return eeprom


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Sweep:
    def __init__(self, options, fake=None):
        self.options = options
        self.fake = fake
        self.windows = options.windows
        # A wrapper slows every run.
        self.timeout = 180 if options.wrapper else 60
        # Under wine the dump file lives in the prefix's one roaming folder: the runs take turns (one job).
        self.wine_prefix = programs.wine_prefix()

    def run(self, name, args, call):
        """One run in a fresh folder; returns everything it left."""
        # i2c: the tool on an adapter of the sweep's one fake test bed.
        program = "tool" if self.fake else self.options.program
        folder = tempfile.mkdtemp(prefix="korv-sweep-")
        try:
            data = programs.fresh_data_folder(self.options, folder, self.wine_prefix)
            dump = os.path.join(data, "eeprom_dump_read.txt")
            board = os.path.join(folder, "board.ini")
            with open(board, "w", encoding="ascii") as f:
                f.write(board_text(call))
            cfg = os.path.join(folder, CFG)
            shutil.copyfile(os.path.join(self.options.source, "examples", CFG), cfg)
            cfg_sum = sha(cfg)
            command = programs.command(self.options, program, [a.replace("{cfg}", CFG) for a in args])
            calls = os.path.join(folder, "calls.log")
            channel = os.path.join(folder, "channel.jsonl")
            env = programs.run_env(self.options, data, board, prefix=self.wine_prefix,
                                   more={"KORV47XX_SIM_LOG": calls, "KORV47XX_CHANNEL": channel})
            if self.options.bridge:
                env["KORV47XX_BRIDGE"] = self.options.bridge
            outcome = {"folder": folder}
            with self.fake.adapter(env, board, calls) if self.fake else contextlib.nullcontext():
                try:
                    result = programs.run(self.options, command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=self.timeout)
                    outcome["status"] = result.returncode
                    outcome["output"] = result.stdout.decode("latin-1").replace("\r\n", "\n")
                except subprocess.TimeoutExpired:
                    outcome["status"] = None
                    outcome["output"] = ""
            outcome["calls"] = programs.logged_calls(calls)
            problems = []
            outcome["eeprom"] = board_eeprom(board, problems)
            outcome["board_problems"] = problems
            outcome["tmp_left"] = bool(programs.temporary_files(board))
            outcome["dump"] = programs.read_text(dump)
            outcome["cfg_changed"] = sha(cfg) != cfg_sum
            outcome["extraction"] = programs.read_text(os.path.join(folder, "eeprom_write.txt"))
            outcome["expected_extraction"] = programs.extraction_text(cfg)
            outcome["saved"] = programs.read_text(os.path.join(folder, SAVED))
            outcome["temporary"] = [f for f in os.listdir(folder) if f.endswith(".tmp")]
            outcome["end"] = None
            if os.path.exists(channel):
                with open(channel, "rb") as f:
                    lines = f.read().splitlines()
                outcome["end"] = json.loads(lines[-1]) if lines else None
            return outcome
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def check_common(self, name, args, outcome, problems):
        if outcome["status"] is None:
            problems.append("did not end within %d s" % self.timeout)
            return
        if SANITIZER.search(outcome["output"]):
            problems.append("sanitizer report")
        if outcome["status"] not in (0, 1):
            problems.append("status %s" % outcome["status"])
        problems.extend(outcome["board_problems"])
        if outcome["tmp_left"]:
            problems.append("temporary board file left behind")
        acknowledged = programs.eeprom_after(outcome["calls"])
        if outcome["eeprom"] is not None and outcome["eeprom"] != acknowledged:
            problems.append("EEPROM %s, expected %s" % (outcome["eeprom"].hex(), acknowledged.hex()))
        if outcome["cfg_changed"]:
            problems.append("the CFG file changed")
        if "{cfg}" in args and outcome["extraction"] != outcome["expected_extraction"]:
            problems.append("extraction file %r" % outcome["extraction"])
        if outcome["temporary"]:
            problems.append("temporary files left: %s" % outcome["temporary"])
        if name in READ_ONLY and any(c.kind == "write" and c.data[:2] == b"\x1b\xc6" for c in outcome["calls"]):
            problems.append("an EEPROM write")
        if name != "-SF" and outcome["saved"] is not None:
            problems.append("%s written" % SAVED)
        end = outcome["end"] or {}
        if end.get("type") != "end" or end.get("status") != outcome["status"] or \
                (outcome["status"] != 0 and not end.get("reason")):
            problems.append("the channel's last line: %s" % end)
        self.check_dump(name, outcome, contexts(name, outcome["calls"]), problems)

    @staticmethod
    def check_dump(name, outcome, where, problems):
        """The dump file holds what the last register read run echoed; a run without echo empties it."""
        lines = outcome["output"].split("\n")
        echoed = [re.fullmatch(r"READ: 0x([0-9a-f]{2}) \| Address (0x[0-9a-f]+|0) ", l) for l in lines]
        echoed = [m for m in echoed if m]
        calls = outcome["calls"]
        # Every register read run starts with a one-byte write of the address.
        starts = [j for j, c in enumerate(calls) if c.kind == "write" and len(c.data) == 1]
        if not starts:
            expected = None
        elif where[starts[-1]][0] == "read" and name not in READ_ONLY:
            expected = programs.dump_text([(int(m.group(2), 0), int(m.group(1), 16)) for m in echoed])
            delivered = [c.data[0] for c in calls if c.kind == "read" and c.status == 0]
            if echoed and delivered[-len(echoed):] != [int(m.group(1), 16) for m in echoed]:
                problems.append("echoed bytes differ from the bytes read")
        else:
            expected = ""
        if outcome["dump"] != expected:
            problems.append("dump file %r, expected %r" % (outcome["dump"], expected))

    @staticmethod
    def check_saved(context, outcome, clean, problems):
        """-SF: a whole file after status 0, none otherwise. A model byte that could not be read leaves
        the chip's model unknown: the same bytes, no Chip= line."""
        if outcome["status"] != 0:
            if outcome["saved"] is not None:
                problems.append("%s written by a failed run" % SAVED)
            return
        expected = clean["saved"]
        if context == "identify":
            expected = expected.replace("the TQ4702 device", "the unknown TQ47xx device").replace("Chip=TQ4702\n", "")
        if outcome["saved"] != expected:
            problems.append("saved file %r, expected %r" % (outcome["saved"], expected))

    def sweep_command(self, name, args, pool, tally):
        clean = self.run(name, args, 0)
        problems = []
        self.check_common(name, args, clean, problems)
        # The sweep's chip holds other values than the CFG file: -CRC and -VF report the mismatch.
        expected_clean = 1 if name in ("-CRC", "-VF") else 0
        if clean["status"] != expected_clean:
            problems.append("clean run status %s" % clean["status"])
        calls = clean["calls"]
        if name == "-SF" and (clean["saved"] is None or "\nChip=TQ4702\n" not in clean["saved"]):
            problems.append("clean run saved %r" % clean["saved"])
        if problems or not calls:
            tally.check("%s clean run" % name, (problems or ["no calls"]) + [clean["output"]])
            return
        sw = re.search(r" CRC value is (0x[0-9a-f]+|0000) ", clean["output"])
        clean["sw"] = sw.group(1) if sw else "?"
        clean_lines = clean["output"].rstrip("\n").split("\n")
        where = contexts(name, calls)
        ks = range(1, len(calls) + 1)
        if self.options.sample:
            ks = [k for k in ks if k == 1 or k == len(calls) or where[k - 1][0] != where[k - 2][0]
                  or where[k - 1][0] != where[k][0]]
        outcomes = pool.map(lambda k: (k, self.run(name, args, k)), ks)
        passed, failed = tally.passed, tally.failed
        for k, outcome in outcomes:
            context, enumeration = where[k - 1]
            problems = []
            self.check_common(name, args, outcome, problems)
            got = outcome["calls"]
            if len(got) < k or any(not a.same_call(b) for a, b in zip(got[:k - 1], calls[:k - 1])) \
                    or got[k - 1].status != FAILED_STATUS or not got[k - 1].same_call(calls[k - 1]):
                problems.append("calls 1..%d differ from the clean run's" % k)
            expected = expectation(name, context, enumeration, calls[k - 1], clean, calls[:k - 1])
            lines = outcome["output"].rstrip("\n").split("\n")
            if expected is None:
                if outcome["status"] != clean["status"] or lines[-1:] != clean_lines[-1:]:
                    problems.append("a failure the tool ignores changed the end: status %s, last line %r"
                                    % (outcome["status"], lines[-1:]))
            else:
                status, tail = expected
                if outcome["status"] != status:
                    problems.append("status %s, expected %s" % (outcome["status"], status))
                if lines[-len(tail):] != tail:
                    problems.append("output ends %r, expected %r" % (lines[-len(tail):], tail))
                if name == "-CM" and context == "keyed":
                    if "I2C write error" not in lines:
                        problems.append("no I2C write error line")
                elif any(c.kind in ("write", "read") and c.status == 0 for c in got[k:]):
                    problems.append("transfers after the failure")
            if name == "-SF":
                self.check_saved(context, outcome, clean, problems)
            if problems and self.options.verbose:
                problems.append(outcome["output"])
            tally.check("%s call=%d (%s %s)" % (name, k, calls[k - 1].kind, context), problems)
        passed, failed = tally.passed - passed, tally.failed - failed
        print("%-9s %3d calls in the clean run, %3d runs: %d passed, %d failed"
              % (name, len(calls), passed + failed, passed, failed))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--program", choices=("sim", "i2c"), default="sim",
                        help="the simulator (default), or the tool on the fake i2c-dev adapter (--fake-i2c)")
    parser.add_argument("--sample", action="store_true", help="sweep only where the kind of call changes")
    parser.add_argument("--bridge", help="every run chooses the board's bridge by this KORV47XX_BRIDGE value "
                                         "(its serial number TQ0001A, or loc:0x2111)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--verbose", action="store_true", help="show the output of failed runs")
    parser.add_argument("commands", nargs="*", help="only these commands (e.g. -CF)")
    options = programs.parse_options(parser)
    # A Windows program's dump file lives in the one roaming folder of the prefix: one run at a time.
    jobs = 1 if options.windows else options.jobs
    tally = programs.Tally(show_passed=False)
    with contextlib.ExitStack() as stack:
        fake = stack.enter_context(programs.FakeI2cBed(options, jobs)) if options.program == "i2c" else None
        sweep = Sweep(options, fake)
        pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(max_workers=jobs))
        for name, args in COMMANDS:
            if options.commands and name not in options.commands:
                continue
            sweep.sweep_command(name, args, pool, tally)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
