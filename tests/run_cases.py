#!/usr/bin/env python3
"""Whole-run cases: run a KORV47xx program per case and compare everything it leaves behind.

A case file holds cases; each starts with a line "=== name" and has:
  key lines   args: <shell-like words>   {tmp} {examples} {data} are replaced
              program: tool | sim | i2c  which program runs (default tool); "tool sim" runs the case
                                         once with each, against the same expectations. i2c is the
                                         tool with KORV47XX_I2C on a fake i2c-dev adapter whose other
                                         end is the case's board file (--fake-i2c; Linux only: the
                                         Windows programs leave it out); in a case shared with
                                         another program, its run moves a chip at 0x00 to 0x08
                                         (I2C_MOVES)
              i2c: <options>             the fake adapters' options (tests/i2c_fake/fake_i2c_bus.cpp)
              library: <folder>          the tool finds the bridge libraries in this folder of the
                                         test libraries (--libraries): test, lacking
              stdin: <text>              backslash escapes allowed, e.g. 1\\n; absent or empty: no input
              status: <n>
              env: NAME=value ...        more environment for the run (shell-like words; an empty
                                         value sets the variable empty; {path-separator} is the
                                         platform's path-list separator, : or ;)
              banner: no                 the run prints no banner (the simulator refusing its board)
  blocks      "--- stdout", "--- stderr", "--- output" (both streams through one pipe),
              "--- file <place>" expected content of a file afterwards ("--- absent <place>": no such file),
              "--- file <place> <prefix>" only the lines of the file that start with <prefix>,
              "--- unchanged <place>" the file still holds, byte for byte, what its input block laid down,
              "--- input <place>" a file laid down before the run,
              "--- copy <place> <file>" a copy of a file laid down before the run (no block lines;
              {examples} allowed in <file>),
              "--- sparse <place> <size>" a file laid down before the run: its block lines, then a
              hole up to <size> bytes (no disk space, no time: a huge file for a size limit).
              "--- stdout without <prefix>" (also "output"): the lines that start with <prefix> are
              left out of what the program printed before comparing.
  table       "--- table", after the key lines: each of its lines is a key line, optionally followed
              by values " | <name>: <text>", which {<name>} stands for in the row's expected texts
              and input blocks (e.g. refusal: the line naming what is wrong with a refused command
              line; a name is no key's), and the case runs once per line with that key set, against
              the same expectations; the line, in brackets and without its refusal, is added to the
              case's name. Lines that start with # are comments. Not in a case with runs.
  runs        "--- run <label>" starts one run of a case that holds several: its lines are key lines
              (args, stdin, status, env, program, banner), which override the case's own, and the
              blocks after it, up to the next "--- run", are that run's. The runs share the case
              folder, the per-user data folder and so the board file; they run in order. An input
              block of a run is laid down just before it; the case's own blocks (before the first
              run) are laid down before the first run, and its checks are made after the last.
              <place> is tmp:<name> (the case folder, also the working folder) or data:<name>
              (the per-user data folder). Block lines run to the next "---" or "===" line;
              a line "\\" alone stands for an empty last line without its line end.
              In args, env values, places and the lines of input and sparse blocks, {0xNN} stands for
              the byte NN (a control character, a byte of UTF-8): the case file itself holds none.
              In expected texts {set-log-example} stands for how -XH shows setting KORV47XX_LOG on
              the platform, {program} for the program as it names itself and {tmp} for
              the case folder; {missing-library} for the tool's line when it finds no bridge library,
              {ft4222-library} for the FT4222 library's file name; {control-character-folder}
              and {is-a-folder} for the system's reason when a file cannot be opened in a folder that
              is not there and whose name holds a control character (Windows refuses the name), or
              because it is a folder; in expected files {utc-time} for
              any time in UTC as ISO 8601 gives it (2024-03-05T14:07:09Z, 2024-03-05T14:07:09.123Z).
              Every run's station (KORV47XX_STATION) is BENCH-1 unless the case's env names another.
Before the first case, comments, "--- text <name>" blocks and "--- include <file>" lines:
  a text block states once a text that several cases expect; in any block, text blocks included,
  a line "{<name>}" alone stands for the text's lines.
  An include line makes the text blocks of <file> (a path from the case file's folder, holding only
  comments and text blocks) the case file's own: tests/cases/texts.inc holds the texts that several
  case files expect. Each name is stated once: no text block takes the name of an included one.
stdout starts with the banner, which is checked and then left out of the comparison.
For Windows programs (--platform windows) every line end must be CR LF; it is then compared as LF.
"""
import argparse
import difflib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import programs

RULE = "=" * 67 + "\n"
BANNER = (RULE + RULE
          + "=                     NORVANE SEMICONDUCTOR SA                    =\n"
          + "=               KORV47XX Configuration Tool Utility               =\n"
          + "=                 Version 2.2 Date 4th June 2021                  =\n"
          + RULE + RULE)

# How -XH shows setting the log's variable: Linux, Windows.
SET_LOG_EXAMPLE = ("export KORV47XX_LOG=/home/me/MyLog.csv", "set KORV47XX_LOG=D:\\MyFolder\\MyLog.csv")
# The bridge libraries as the tool names them: Linux, Windows.
FT4222_LIBRARY = ("libft4222.so", "LibFT4222-64.dll")
# The system's reasons for a file that cannot be opened: Linux, Windows (wine's words).
SYSTEM_REASONS = {"{control-character-folder}": ("No such file or directory", "Invalid name."),
                  "{is-a-folder}": ("Is a directory", "Access denied.")}
MISSING_LIBRARY = ("Can't load the bridge library libft4222.so: libft4222.so: cannot open shared object file:"
                   " No such file or directory\n",
                   "Can't load the bridge library ftd2xx.dll: Module not found.\n")


# A time as the per-run log writes it; {utc-time} in an expected file stands for any such time.
UTC_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z")

KEYS = ("program", "args", "stdin", "status", "env", "library", "banner", "i2c")
BLOCKS = ("stdout", "stderr", "output", "file", "absent", "unchanged", "input", "copy", "sparse")
BYTE = re.compile(rb"\{0x([0-9a-fA-F]{2})\}")
# A table row's values after its key line: " | name: text".
ROW_VALUE = re.compile(r" \| ([a-z][a-z-]*): ")


def with_bytes(text):
    """The text as UTF-8, each {0xNN} replaced by the byte NN."""
    return BYTE.sub(lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8"))


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.keys = {}
        self.blocks = []  # (kind, argument, text)
        self.runs = []
        self.table = None  # the lines of its table block


class Run:
    def __init__(self, label, line):
        self.label = label
        self.line = line
        self.keys = {}
        self.blocks = []


class CaseFileError(Exception):
    pass


def parse_key(line, keys, where):
    key, colon, value = line.partition(":")
    if not colon or key.strip() not in KEYS:
        raise CaseFileError(f"{where}: not a key line: {line}")
    keys[key.strip()] = value[1:] if value.startswith(" ") else value


def numbered_lines(path):
    """(number, line) for each line of a file, without its line end."""
    try:
        with open(path, encoding="utf-8") as f:
            return [(number, raw[:-1] if raw.endswith("\n") else raw) for number, raw in enumerate(f, 1)]
    except OSError as error:
        raise CaseFileError(f"{path}: {error.strerror}")


def text_block(line, texts, where):
    """The lines of the text block a "--- text <name>" line opens, once added to texts."""
    name = line[len("--- text"):].strip() if line.startswith("--- text ") else ""
    if not name:
        raise CaseFileError(f"{where}: before the first case only \"--- text <name>\" blocks and includes")
    if name in texts:
        raise CaseFileError(f"{where}: a second text named {name}")
    block = texts[name] = []
    return block


def include_texts(path, texts):
    """Adds the text blocks of an included file to texts."""
    block = None
    for number, line in numbered_lines(path):
        where = f"{path}:{number}"
        if line.startswith("--- ") or line.startswith("=== "):
            block = text_block(line, texts, where)
        elif block is not None:
            block.append(line)
        elif line.strip() and not line.startswith("#"):
            raise CaseFileError(f"{where}: an included file holds only comments and text blocks")


def parse(path, windows=False):
    texts = {}  # name: lines
    cases = []
    block = None
    run = None
    for number, line in numbered_lines(path):
        where = f"{path}:{number}"
        if line.startswith("=== "):
            cases.append(Case(line[4:].strip(), number))
            block = None
            run = None
        elif line.startswith("--- include ") and not cases:
            include_texts(os.path.join(os.path.dirname(path), line[len("--- include "):].strip()), texts)
            block = None
        elif line.startswith("--- ") and not cases:
            block = text_block(line, texts, where)
        elif line.startswith("--- run"):
            run = Run(line[7:].strip(), number)
            cases[-1].runs.append(run)
            block = None
        elif line.startswith("--- table"):
            if run is not None or cases[-1].table is not None:
                raise CaseFileError(f"{where}: one table per case, and not in a run")
            block = cases[-1].table = []
        elif line.startswith("--- "):
            words = line[4:].split(None, 1)
            if words[0] not in BLOCKS:
                raise CaseFileError(f"{where}: unknown block {words[0]}")
            block = [words[0], words[1] if len(words) > 1 else "", []]
            (run or cases[-1]).blocks.append(block)
            block = block[2]
        elif block is not None:
            block.append(line)
        elif not cases:
            if line.strip() and not line.startswith("#"):
                raise CaseFileError(f"{where}: before the first case only comments, text blocks and "
                                    "includes")
        elif line.strip() and not line.startswith("#"):
            parse_key(line, (run or cases[-1]).keys, where)
    for case in cases:
        if case.table is not None and case.runs:
            raise CaseFileError(f"{path}:{case.line}: a case with runs has no table")
        for holder in [case] + case.runs:
            holder.blocks = [(kind, arg, join_block(with_texts(lines, texts))) for kind, arg, lines in holder.blocks]
    return [one for case in cases for row in per_row(case, path) for one in per_program(row, windows)]


def with_texts(lines, texts, within=()):
    """The lines with each line "{name}" of a named text replaced by its lines, texts in texts too."""
    result = []
    for line in lines:
        name = line[1:-1] if line.startswith("{") and line.endswith("}") else None
        if name not in texts:
            result.append(line)
        elif name in within:
            raise CaseFileError(f"the text {name} stands in its own lines")
        else:
            result.extend(with_texts(texts[name], texts, within + (name,)))
    return result


def per_row(case, path):
    """A case with a table: one case per row, the row's key line added to the case's keys."""
    if case.table is None:
        return [case]
    copies = []
    for offset, line in enumerate(case.table, 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"{path}: table of the case on line {case.line}, row {offset}"
        first, *values = ROW_VALUE.split(line)
        shown = " | ".join([first.strip()] + [f"{n}: {t}" for n, t in zip(values[::2], values[1::2]) if n != "refusal"])
        copy = Case(f"{case.name} [{shown}]", case.line)
        copy.keys = dict(case.keys)
        parse_key(first, copy.keys, where)
        for name, text in zip(values[::2], values[1::2]):
            if name in KEYS:
                raise CaseFileError(f"{where}: {name} is a key, not a value's name")
            copy.keys[name] = text
        copy.blocks = case.blocks
        copies.append(copy)
    if not copies:
        raise CaseFileError(f"{path}:{case.line}: an empty table")
    return copies


# An i2c-dev search leaves the reserved addresses 0x00-0x07 alone: in the i2c run of a case shared with
# the simulator, a chip the board puts at 0x00 sits at 0x08, the first address that search tries, so both
# runs find it at once, and the expected texts name it there.
I2C_MOVES = (("address = 0x00\n", "address = 0x08\n"), ("slave address 0 ", "slave address 0x8 "),
             ("slave address 0x00", "slave address 0x08"))


def moved_for_i2c(blocks):
    moved = []
    for kind, arg, text in blocks:
        for old, new in I2C_MOVES:
            text = text.replace(old, new)
        moved.append((kind, arg, text))
    return moved


def per_program(case, windows=False):
    names = case.keys.get("program", "tool").split()
    # i2c-dev is Linux's: on Windows, the cases of the other programs run alone.
    if windows and "i2c" in names:
        names = [name for name in names if name != "i2c"]
        if not names:
            return []
        case.keys = dict(case.keys, program=" ".join(names))
    if len(names) < 2:
        return [case]
    copies = []
    for program in names:
        copy = Case(f"{case.name} [{program}]", case.line)
        copy.keys = dict(case.keys, program=program)
        copy.blocks = case.blocks
        copy.runs = case.runs
        if program == "i2c":
            copy.blocks = moved_for_i2c(case.blocks)
            copy.runs = []
            for run in case.runs:
                moved = Run(run.label, run.line)
                moved.keys = run.keys
                moved.blocks = moved_for_i2c(run.blocks)
                copy.runs.append(moved)
        copies.append(copy)
    return copies


def row_values(keys):
    """A table row's values, by the {name} that stands for each."""
    return {"{" + name + "}": value for name, value in keys.items() if name not in KEYS}


def join_block(lines):
    if lines and lines[-1] == "\\":
        return "\n".join(lines[:-1])
    return "".join(l + "\n" for l in lines)


def expected_text(text, windows):
    """An expected text with the placeholders that depend on the platform filled in."""
    platform = 1 if windows else 0
    text = text.replace("{missing-library}\n", MISSING_LIBRARY[platform])
    for name, reasons in SYSTEM_REASONS.items():
        text = text.replace(name, reasons[platform])
    return text.replace("{ft4222-library}", FT4222_LIBRARY[platform])


def run_settings(keys):
    """What a run's key lines set, as the run uses them."""
    stdin = keys.get("stdin")
    known = ("program", "args", "stdin", "status", "env", "library", "banner", "i2c")
    return {"program": keys.get("program", "tool"),
            "args": shlex.split(keys.get("args", "")),
            "stdin": (stdin.encode().decode("unicode_escape").encode("latin-1") if stdin is not None
                      else b"").decode("latin-1"),
            "status": keys["status"].strip() if "status" in keys else None,
            "env": shlex.split(keys.get("env", "")),
            "library": keys.get("library", "").strip() if keys.get("program", "tool") == "tool" else "",
            "banner": keys.get("banner", "").strip() != "no",
            "i2c": shlex.split(keys.get("i2c", "")),
            "unknown keys": sorted(k for k in keys if k not in known)}


def dump_expectations(path, cases, windows):
    """One JSON line per case: every run's settings and every block, placeholders of the platform filled in
    ({program}, {tmp} and the other paths of a run stay as written)."""
    def blocks(holder):
        return [[kind, arg, expected_text(text, windows)] for kind, arg, text in holder.blocks]
    for case in cases:
        if case.runs:
            runs = [{"label": run.label, "settings": run_settings(dict(case.keys, **run.keys)),
                     "blocks": blocks(run)} for run in case.runs]
            record = {"runs": runs, "checks after the runs": blocks(case)}
        else:
            record = {"runs": [{"label": "", "settings": run_settings(case.keys), "blocks": blocks(case)}],
                      "checks after the runs": []}
        print(json.dumps({"file": os.path.basename(path), "name": case.name, "case": record}, sort_keys=True))


class Runner:
    def __init__(self, options):
        self.row = {}  # the table row's values, by {name}
        self.options = options
        self.windows = options.windows
        self.tally = programs.Tally()

    def place(self, place_name, tmp, data):
        where, _, name = place_name.partition(":")
        return os.path.join({"tmp": tmp, "data": data}[where], os.fsdecode(with_bytes(name)))

    def decode(self, raw, what, problems):
        text = raw.decode("utf-8", errors="replace")
        if self.windows:
            if re.search(r"(?<!\r)\n", text):
                problems.append(f"{what}: a line end without CR")
            text = text.replace("\r\n", "\n")
        return text

    def run_case(self, case):
        tmp = tempfile.mkdtemp(prefix="korv-case-")
        problems = []
        try:
            # Under wine one prefix, and so one data folder, for every case.
            data = programs.fresh_data_folder(self.options, tmp)
            subst = {"{tmp}": tmp, "{examples}": os.path.join(self.options.source, "examples"), "{data}": data}
            inputs = {}
            self.lay_down(case.blocks, tmp, data, subst, inputs, row_values(case.keys))
            if case.runs:
                for run in case.runs:
                    run_problems = []
                    self.lay_down(run.blocks, tmp, data, subst, inputs)
                    self.execute(dict(case.keys, **run.keys), run.blocks, tmp, data, subst, inputs, run_problems)
                    problems += [f"run {run.label} (line {run.line}): {p}" for p in run_problems]
                self.check(case.blocks, "", "", tmp, data, inputs, "", problems)
            else:
                self.execute(case.keys, case.blocks, tmp, data, subst, inputs, problems)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        self.tally.check(case.name, problems, f"line {case.line}")

    def lay_down(self, blocks, tmp, data, subst, inputs, row=None):
        for kind, arg, text in blocks:
            for name, value in (row or {}).items():
                text = text.replace(name, value)
            if kind == "input":
                path = self.place(arg, tmp, data)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(with_bytes(text))
                inputs[arg] = with_bytes(text).decode("utf-8", "replace")
            elif kind == "sparse":
                place_name, _, size = arg.rpartition(" ")
                path = self.place(place_name, tmp, data)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(with_bytes(text))
                    f.truncate(int(size))
            elif kind == "copy":
                place_name, _, source = arg.partition(" ")
                for key, value in subst.items():
                    source = source.replace(key, value)
                path = self.place(place_name, tmp, data)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                shutil.copyfile(source.strip(), path)

    def execute(self, keys, blocks, tmp, data, subst, inputs, problems):
        """One run of a program with its keys; its output and files are checked against the blocks."""
        args = []
        for word in shlex.split(keys.get("args", "")):
            for key, value in subst.items():
                word = word.replace(key, value)
            args.append(word)
        program = keys.get("program", "tool")
        if program == "i2c" and not self.options.fake_i2c:
            problems.append("the case needs the fake i2c-dev adapters: --fake-i2c")
            return
        command = programs.command(self.options, program, args, shlex.split(keys.get("i2c", "")))
        library = keys.get("library", "").strip()
        if library and program == "tool" and not self.options.libraries:
            problems.append("the case needs the test libraries: --libraries")
            return
        # The case's HOME does not move wine to a new prefix: run_env names the prefix.
        env = programs.run_env(self.options, data, os.path.join(tmp, "board.ini"), home=tmp,
                               libraries=os.path.join(self.options.libraries, library)
                               if library and program == "tool" else None)
        if program == "i2c":
            programs.i2c_environment(env)
        # The log's station column holds a name the expected files can state.
        env["KORV47XX_STATION"] = "BENCH-1"
        for word in shlex.split(keys.get("env", "")):
            name, _, value = word.partition("=")
            value = value.replace("{path-separator}", ";" if self.windows else ":")
            env[name] = os.fsdecode(with_bytes(value.replace("{tmp}", tmp).replace("{data}", data)))
        stdin = keys.get("stdin")
        stdin_bytes = stdin.encode().decode("unicode_escape").encode("latin-1") if stdin is not None else b""
        merged = any(kind == "output" for kind, _, _ in blocks)
        try:
            # Case files are UTF-8, and so are the arguments, whatever this process's locale.
            command = [with_bytes(word) for word in command]
            result = programs.run(self.options, command, input=stdin_bytes, cwd=tmp, env=env, timeout=120,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT if merged else subprocess.PIPE)
        except subprocess.TimeoutExpired:
            problems.append("timed out")
            return
        out = self.decode(result.stdout, "stdout", problems)
        err = "" if merged else self.decode(result.stderr, "stderr", problems)
        if keys.get("banner", "").strip() == "no":
            if out.startswith(BANNER):
                problems.append("stdout starts with the banner")
        elif not out.startswith(BANNER):
            problems.append("stdout does not start with the banner:\n" + out[:600])
        out = out[len(BANNER):] if out.startswith(BANNER) else out
        if "status" in keys and str(result.returncode) != keys["status"].strip():
            problems.append(f"status {result.returncode}, expected {keys['status'].strip()}")
        self.row = row_values(keys)
        self.check(blocks, out, err, tmp, data, inputs, programs.own_name(self.options, program), problems)
        if "stderr" not in [k for k, _, _ in blocks] and not merged and err:
            problems.append("unexpected stderr:\n" + err)

    def check(self, blocks, out, err, tmp, data, inputs, shown, problems):
        for kind, arg, text in blocks:
            text = text.replace("{set-log-example}", SET_LOG_EXAMPLE[1 if self.windows else 0])
            for name, value in self.row.items():
                text = text.replace(name, value)
            text = expected_text(text.replace("{program}", shown).replace("{tmp}", tmp), self.windows)
            if kind in ("stdout", "output"):
                printed = out
                if arg.startswith("without "):
                    prefix = arg[len("without "):]
                    printed = "".join(l for l in out.splitlines(True) if not l.startswith(prefix))
                self.compare(f"{kind} {arg}".strip(), text, printed, problems)
            elif kind == "stderr":
                self.compare(kind, text, err, problems)
            elif kind == "file":
                where, _, prefix = arg.partition(" ")
                path = self.place(where, tmp, data)
                if not os.path.isfile(path):
                    problems.append(f"file {where} missing")
                    continue
                with open(path, "rb") as f:
                    content = self.decode(f.read(), where, problems)
                if prefix:
                    content = "".join(l for l in content.splitlines(True) if l.startswith(prefix))
                if "{utc-time}" in text:
                    content = UTC_TIME.sub("{utc-time}", content)
                self.compare(f"file {arg}", text, content, problems)
            elif kind == "unchanged":
                path = self.place(arg, tmp, data)
                if not os.path.isfile(path):
                    problems.append(f"file {arg} missing")
                    continue
                with open(path, "rb") as f:
                    self.compare(f"file {arg}", inputs.get(arg, ""), f.read().decode("utf-8", "replace"),
                                 problems)
            elif kind == "absent":
                if os.path.exists(self.place(arg, tmp, data)):
                    problems.append(f"{arg} exists but should not")

    @staticmethod
    def compare(what, expected, actual, problems):
        if expected != actual:
            diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                        "expected " + what, "actual " + what)
            problems.append("".join(l if l.endswith("\n") else l + "\\ no line end\n" for l in diff))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--libraries", help="folder of the test bridge libraries")
    parser.add_argument("--only", help="run the cases whose name holds this text")
    parser.add_argument("--dump-expectations", action="store_true",
                        help="print every case's runs and expected texts as JSON lines, run nothing")
    parser.add_argument("files", nargs="+")
    options = programs.parse_options(parser)
    if options.libraries:
        options.libraries = os.path.abspath(options.libraries)
    try:
        files = [(path, parse(path, options.windows)) for path in options.files]
    except CaseFileError as error:
        print(error)
        return 2
    if options.dump_expectations:
        for path, cases in files:
            dump_expectations(path, cases, options.windows)
        return 0
    runner = Runner(options)
    for path, cases in files:
        for case in cases:
            if options.only and options.only not in case.name:
                continue
            runner.run_case(case)
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
