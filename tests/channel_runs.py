#!/usr/bin/env python3
"""The run's channel (KORV47XX_CHANNEL): every command the station console runs, on the simulator, with
the channel asked for. Each line is checked against tests/channel.schema.json (Debian's
python3-jsonschema), the run's lines from its start to its one end, and the facts a console reads from
them: the boards listed, the chip's model and address, the bytes written reaching their total before
the verification, the CRCs against the file's own, the outcome, the reason in the tool's words and the
exit status, which must be the process's.

On Linux with the fake i2c-dev adapters (--fake-i2c), -LB of the tool on one lists it as an adapter.

Then the channel itself: a path where something already is (a file; on Linux a link too) is refused
before the bridge with one red line and left as it was, and a run interrupted while it writes (SIGINT;
wine passes it on as the console's Ctrl-C) still ends its channel with its own end.

Prints "N passed, N failed" at the end.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

import programs

HERE = os.path.dirname(os.path.abspath(__file__))
CFG_BYTES = 0x35
CF_REASON_PREFIX = "Interrupted: every byte of the write sequence was written"


def crc16(data):
    """CRC-16/CCITT-FALSE, as the chip's CRC machine computes it."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def cfg_values(path):
    """The values of a CFG file's register lines, in order."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    section = lines[lines.index("[Registers]") + 1:lines.index("[Options]")]
    return bytes(int(line.split("=")[1], 16) for line in section if "=" in line)


class Runner:
    def __init__(self, options):
        self.options = options
        self.tally = programs.Tally()
        self.prefix = programs.wine_prefix()
        self.timeout = 300 if options.wrapper else 60
        with open(os.path.join(HERE, "channel.schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.examples = os.path.join(options.source, "examples")
        golden = cfg_values(os.path.join(self.examples, "TQ4702.cfg"))
        self.golden_crc = crc16(golden)

    def case_folder(self):
        """A new folder holding copies of the example CFG files: the runs write their extraction files
        beside them."""
        folder = tempfile.mkdtemp(prefix="korv-channel-")
        for name in ("TQ4700.cfg", "TQ4702.cfg"):
            shutil.copy(os.path.join(self.examples, name), folder)
        # One that breaks a value rule: HRV LOW mode at level 0.
        with open(os.path.join(self.examples, "TQ4702.cfg"), encoding="ascii") as f:
            text = f.read().replace("0x44=0x01", "0x44=0x00")
        with open(os.path.join(folder, "hrv-zero.cfg"), "w", encoding="ascii") as f:
            f.write(text)
        return folder

    def native_path(self, path):
        """A path as the program reads it: wine gives the Windows programs the Linux root as Z:."""
        return "Z:" + path.replace("/", "\\") if self.options.windows else path

    def boards(self, folder, boards, realtime=0):
        """Board files in the folder, one per (serial, location, eeprom, chip) of `boards`."""
        paths = []
        for i, (serial, location, eeprom, chip) in enumerate(boards):
            path = os.path.join(folder, "board%d.ini" % i)
            bridge = {"serial": serial, "location": location, "realtime": realtime}
            with open(path, "w", encoding="ascii") as f:
                f.write(programs.board_text(eeprom, bridge=bridge, chip=chip))
            paths.append(self.native_path(path))
        separator = ";" if self.options.windows else ":"
        return separator.join(paths)

    def start(self, folder, args, boards, stdin, realtime=0, env=None, program="sim"):
        channel = os.path.join(folder, "channel.jsonl")
        more = {name: value.replace("{tmp}", self.native_path(folder)) for name, value in (env or {}).items()}
        more["KORV47XX_CHANNEL"] = self.native_path(channel)
        env = programs.run_env(self.options, programs.fresh_data_folder(self.options, folder, self.prefix),
                               self.boards(folder, boards, realtime), prefix=self.prefix, more=more)
        if program == "i2c":
            programs.i2c_environment(env)
        process = subprocess.Popen(programs.command(self.options, program, args), cwd=folder, env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin:
            process.stdin.write(stdin.encode())
            process.stdin.flush()
        return process, channel

    def lines(self, channel, problems):
        """The channel's objects; each line must be UTF-8, one JSON object, valid against the schema."""
        if not os.path.exists(channel):
            problems.append("no channel file")
            return []
        objects = []
        with open(channel, "rb") as f:
            raw = f.read()
        if raw and not raw.endswith(b"\n"):
            problems.append("the channel's last line is not ended")
        for number, line in enumerate(raw.splitlines(), 1):
            try:
                item = json.loads(line.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as error:
                problems.append("line %d is no JSON in UTF-8 (%s): %r" % (number, error, line))
                continue
            for error in self.validator.iter_errors(item):
                problems.append("line %d against the schema: %s at %s: %s"
                                % (number, error.message, list(error.absolute_path), line.decode()))
            objects.append(item)
        return objects

    def ended(self, objects, status, problems):
        """The run's start and its one end, last, telling the process's status; the end object."""
        types = [o.get("type") for o in objects]
        if not types or types[0] != "start" or types[-1] != "end" or types.count("end") != 1 \
                or types.count("start") != 1:
            problems.append("not one start first and one end last: %s" % types)
            return None
        end = objects[-1]
        if end["status"] != status or end["record"]["exit_status"] != status:
            problems.append("the end tells status %s (record %s), the process ended with %s"
                            % (end["status"], end["record"]["exit_status"], status))
        # No KORV47XX_LOG here: the record went nowhere, and nothing waits (when it counted: the schema's).
        records = {key: value for key, value in end["records"].items() if key != "counted_at"}
        self.expect(problems, "records", records, {"store": "none", "waiting": 0})
        return end

    # ---- the commands a console runs

    def command_case(self, case):
        name, args, stdin, boards, check = case[:5]
        env = case[5] if len(case) > 5 else None
        program = case[6] if len(case) > 6 else "sim"
        folder = self.case_folder()
        try:
            process, channel = self.start(folder, args, boards, stdin, env=env, program=program)
            status, out, err = programs.finish(process, self.timeout)
            problems = []
            if status is None:
                problems.append("did not end in %d s" % self.timeout)
            if programs.SANITIZER.search(err.decode("utf-8", "replace")):
                problems.append("sanitizer report:\n" + err.decode("utf-8", "replace"))
            objects = self.lines(channel, problems)
            end = self.ended(objects, status, problems)
            if end is not None and not problems:
                check(self, objects, end, problems)
            self.tally.check(name, problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def expect(self, problems, what, got, wanted):
        if got != wanted:
            problems.append("%s: %r, expected %r" % (what, got, wanted))

    def steps(self, objects, kind):
        return [o for o in objects if o["type"] == kind]

    def chip_found(self, objects, problems, model="TQ4702", address=0x1B):
        chips = self.steps(objects, "chip")
        self.expect(problems, "chips found", [(c["model"], c["address"]) for c in chips], [(model, address)])

    def programmed(self, objects, end, problems, total=CFG_BYTES):
        """Each byte written told once, in order, up to the total, then the verification."""
        written = [(o["written"], o["total"]) for o in self.steps(objects, "written")]
        self.expect(problems, "bytes written", written, [(n, total) for n in range(1, total + 1)])
        types = [o["type"] for o in objects]
        if "verifying" not in types or types.index("verifying") < len(types) - 1 - types[::-1].index("written"):
            problems.append("no verification after the last byte written: %s" % types)

    def outcome(self, end, problems, outcome, reason=None):
        self.expect(problems, "outcome", (end["outcome"], end["record"]["outcome"]), (outcome, outcome))
        if reason is not None and not (end["reason"] or "").startswith(reason):
            problems.append("reason %r, expected one starting %r" % (end["reason"], reason))

    def run_commands(self):
        old, new = programs.START_EEPROM, programs.DEFAULT_EEPROM
        one = [("TQ0001A", "0x2111", old, None)]
        golden = self.golden_crc

        def listed(r, objects, end, problems):
            bridges = [(o["serial"], o["location"], o["description"], o["open_elsewhere"])
                       for o in r.steps(objects, "bridge")]
            r.expect(problems, "bridges", bridges,
                     [("TQ0001A", 0x2111, "FT4222 A", False), ("TQ0002A", 0x2211, "FT4222 A", False)])
            r.outcome(end, problems, "ok")

        def software_crc(r, objects, end, problems):
            r.expect(problems, "file CRC", end["record"]["file_crc"], golden)
            r.expect(problems, "steps", [o["type"] for o in objects], ["start", "cfg", "end"])
            r.expect(problems, "the file's model", objects[1]["model"], "TQ4702")
            r.outcome(end, problems, "ok")

        def software_crc_exception(r, objects, end, problems):
            exceptions = [(o["level"], o["text"][:20]) for o in r.steps(objects, "exception")]
            r.expect(problems, "exceptions", exceptions, [("error", "ERROR : v_hrv_min le")])
            r.expect(problems, "steps", [o["type"] for o in objects], ["start", "cfg", "exception", "end"])
            if end["status"] == 0:
                problems.append("a file with an exception passed its check")

        def program(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.programmed(objects, end, problems)
            r.expect(problems, "CRCs (file, chip)", (end["record"]["file_crc"], end["record"]["chip_crc"]),
                     (golden, golden))
            r.expect(problems, "bridge", end["record"]["bridge_serial"], "TQ0001A")
            r.outcome(end, problems, "ok")

        def program_failed(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.programmed(objects, end, problems)
            # 0x45 stored with bit 0 inverted.
            chip = bytearray(new[:CFG_BYTES])
            chip[5] ^= 1
            r.expect(problems, "CRCs (file, chip)", (end["record"]["file_crc"], end["record"]["chip_crc"]),
                     (golden, crc16(chip)))
            r.outcome(end, problems, "mismatch",
                      "Configuration operation failed - Hardware and Software CRC doesn't match !")

        def program_answered(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.programmed(objects, end, problems)
            r.expect(problems, "file and chip CRC agree", end["record"]["file_crc"], end["record"]["chip_crc"])
            r.outcome(end, problems, "ok")

        def declined(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.expect(problems, "bytes written", r.steps(objects, "written"), [])
            r.outcome(end, problems, "cancelled", "CFG file TQ4700, device TQ4702")

        def verified(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.expect(problems, "verifying steps", len(r.steps(objects, "verifying")), 1)
            r.expect(problems, "CRCs (file, chip)", (end["record"]["file_crc"], end["record"]["chip_crc"]),
                     (golden, golden))
            r.outcome(end, problems, "ok")

        def verify_failed(r, objects, end, problems):
            r.chip_found(objects, problems)
            r.expect(problems, "verifying steps", len(r.steps(objects, "verifying")), 1)
            r.expect(problems, "CRCs (file, chip)", (end["record"]["file_crc"], end["record"]["chip_crc"]),
                     (golden, crc16(old[:CFG_BYTES])))
            r.outcome(end, problems, "mismatch",
                      "Verify full operation failed: the device does not hold the CFG file")

        def found(r, objects, end, problems):
            r.chip_found(objects, problems, "TQ4702", 0x2A)
            r.expect(problems, "record's chip", (end["record"]["chip_model"], end["record"]["slave_address"]),
                     ("TQ4702", 0x2A))
            r.outcome(end, problems, "ok")

        def no_chip(r, objects, end, problems):
            r.expect(problems, "chips found", r.steps(objects, "chip"), [])
            r.outcome(end, problems, "no-chip", "Test sequence operation failed")

        def refused(reason, option):
            def check(r, objects, end, problems):
                r.expect(problems, "steps", [o["type"] for o in objects], ["start", "end"])
                r.expect(problems, "command", objects[0]["command"], option)
                r.expect(problems, "bridge", end["record"]["bridge_serial"], None)
                r.outcome(end, problems, "refused", reason)
            return check

        def reworked(r, objects, end, problems):
            r.expect(problems, "job", end["record"]["job"], "rework")
            r.outcome(end, problems, "ok")

        def none_listed(r, objects, end, problems):
            # The tool here has no bridge library beside it: the line that said so, not the last one.
            why = [o["reason"] for o in r.steps(objects, "none_listed")]
            if len(why) != 1 or not (why[0] or "").startswith("Can't load the bridge library"):
                problems.append("why none is listed: %r" % why)

        cases = [
            ("-LB lists each board", ["-LB"], "",
             one + [("TQ0002A", "0x2211", old, None)], listed),
            ("-SWCRC tells the file's CRC", ["-SWCRC", "TQ4702.cfg", "0x40", "0x74"], "", one,
             software_crc),
            ("-SWCRC tells each exception of the file", ["-SWCRC", "hrv-zero.cfg", "0x40", "0x74"], "", one,
             software_crc_exception),
            ("-CF programs and verifies", ["-CF", "TQ4702.cfg"], "", one, program),
            ("-CF asked as a rework is recorded as one", ["-CF", "TQ4702.cfg"], "", one, reworked,
             {"KORV47XX_REWORK": "1"}),
            ("-LB without the bridge library says why none is listed", ["-LB"], "", one, none_listed, None, "tool"),
            ("-CF on a chip that stores a wrong byte", ["-CF", "TQ4702.cfg"], "",
             [("TQ0001A", "0x2111", old, {"corrupt": "0x45"})], program_failed),
            ("-CF with a log that cannot be written, refused before the bridge", ["-CF", "TQ4702.cfg"], "", one,
             refused("Can't write the log file", "-CF"), {"KORV47XX_LOG": "{tmp}/no-such-folder/log.csv"}),
            ("-CF, its question answered yes", ["-CF", "TQ4700.cfg"], "1\n", one, program_answered),
            ("-CF, its question unanswered", ["-CF", "TQ4700.cfg"], "", one, declined),
            ("-VF on the golden part", ["-VF", "TQ4702.cfg"], "",
             [("TQ0001A", "0x2111", new, None)], verified),
            ("-VF on another part", ["-VF", "TQ4702.cfg"], "", one, verify_failed),
            ("-TEST finds the chip", ["-TEST"], "", [("TQ0001A", "0x2111", old, {"address": "0x2A"})], found),
            ("-TEST without a chip", ["-TEST"], "", [("TQ0001A", "0x2111", old, {"address": "none"})], no_chip),
            ("-CF of a missing file, refused before the bridge", ["-CF", "missing.cfg"], "", one,
             refused("Can't open input file missing.cfg", "-CF")),
            ("an unknown command, refused", ["-NOSUCH"], "", one, refused(None, "-NOSUCH")),
        ]
        if not self.options.windows:
            # Bytes that are not UTF-8 reach the record escaped as the database's row holds them, in a line
            # that still parses.
            def replaced(r, objects, end, problems):
                r.expect(problems, "cfg file", end["record"]["cfg_file"], "\\xFF.cfg")
                r.outcome(end, problems, "refused")
            cases.append(("a name that is not UTF-8", ["-CF", os.fsdecode(b"\xff.cfg")], "", one, replaced))
        if self.options.fake_i2c:
            # The tool on a fake i2c-dev adapter: -LB lists it as an adapter.
            def adapters(r, objects, end, problems):
                r.expect(problems, "adapters", [(o["node"], o["name"]) for o in r.steps(objects, "adapter")],
                         [(programs.FAKE_I2C_NODE, "KORV47xx simulated board")])
                r.expect(problems, "bridges", r.steps(objects, "bridge"), [])
                r.outcome(end, problems, "ok")
            cases.append(("-LB lists the i2c-dev adapters", ["-LB"], "", one, adapters, None, "i2c"))
        for case in cases:
            self.command_case(case)

    # ---- the channel itself

    def refusals(self):
        kinds = [("a file", lambda path: open(path, "w").write("planted\n"))]
        if not self.options.windows:
            kinds.append(("a link", lambda path: os.symlink(path + ".target", path)))
        for kind, plant in kinds:
            folder = tempfile.mkdtemp(prefix="korv-channel-")
            try:
                channel = os.path.join(folder, "channel.jsonl")
                plant(channel)
                env = programs.run_env(self.options, programs.fresh_data_folder(self.options, folder, self.prefix),
                                       self.boards(folder, [("TQ0001A", "0x2111", programs.START_EEPROM, None)]),
                                       prefix=self.prefix, more={"KORV47XX_CHANNEL": self.native_path(channel)})
                run = programs.run(self.options, programs.command(self.options, "sim", ["-CF", "x.cfg"]),
                                   cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=self.timeout)
                problems = []
                self.expect(problems, "status", run.returncode, 1)
                err = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
                lines = [line for line in err.split("\n") if line]
                if len(lines) != 1 or "KORV47XX_CHANNEL" not in lines[0]:
                    problems.append("not one line naming the channel on stderr: %r" % err)
                # The banner, then nothing.
                if not run.stdout.startswith(b"=" * 67) or b"Start USB" in run.stdout:
                    problems.append("not the banner alone: %r" % run.stdout[-200:])
                if kind == "a file":
                    with open(channel, encoding="ascii") as f:
                        self.expect(problems, "the planted file", f.read(), "planted\n")
                elif os.path.lexists(channel + ".target"):
                    problems.append("written through the link")
                self.tally.check("a channel path holding %s is refused" % kind, problems)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def interrupted(self):
        folder = self.case_folder()
        try:
            boards = [("TQ0001A", "0x2111", programs.START_EEPROM, None)]
            # Real pauses: the run is still writing when the interruption arrives.
            process, channel = self.start(folder, ["-CF", "TQ4702.cfg"], boards, "", realtime=1)
            end = time.monotonic() + self.timeout
            while time.monotonic() < end and process.poll() is None:
                if os.path.exists(channel) and b'"written"' in open(channel, "rb").read():
                    break
                time.sleep(0.001)
            process.send_signal(signal.SIGINT)
            # The input ends too (it closes the standard input): under wine a question reads on through
            # a Ctrl-C.
            status, _, _ = programs.finish(process, self.timeout)
            problems = []
            objects = self.lines(channel, problems)
            last = self.ended(objects, status, problems)
            if last is not None:
                self.expect(problems, "status", status, 1 if self.options.windows else 130)
                self.outcome(last, problems, "interrupted", CF_REASON_PREFIX)
                written = self.steps(objects, "written")
                self.expect(problems, "last byte written", (written[-1]["written"], written[-1]["total"])
                            if written else None, (CFG_BYTES, CFG_BYTES))
                self.expect(problems, "verifying steps", self.steps(objects, "verifying"), [])
            self.tally.check("-CF interrupted while it writes ends its channel", problems)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    programs.add_options(parser)
    options = programs.parse_options(parser)
    runner = Runner(options)
    runner.run_commands()
    runner.refusals()
    runner.interrupted()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
