"""What the test runners share: the options that say which programs run and how, the programs' file
names, and where wine keeps a Windows program's per-user data.

The platform (--platform) is what the programs were built for: their file names, their line ends and
where their per-user data folder is. A wrapper (--wrapper) is what each program is run through:
scripts/wine-run for the Windows programs on this Linux machine, a valgrind script for the Linux ones.

Below those: the tally of checks every runner prints, what the runs leave (board files, the dump file,
the extraction file, the simulator's call log) as the runners write and read them, and a run's data
folder and environment.
"""
import contextlib
import os
import pwd
import queue
import re
import subprocess
import sys
import tempfile
import threading

# Linux file name, Windows file name.
PROGRAMS = {"tool": ("korv47xx", "KORV47xx.exe"), "sim": ("korv47xx-sim", "KORV47xx-sim.exe")}
# "i2c": the tool on a fake i2c-dev adapter whose other end is the simulated board (--fake-i2c).
PROGRAMS["i2c"] = PROGRAMS["tool"]
# The adapter the fake lays down unless told otherwise.
FAKE_I2C_NODE = "/dev/i2c-3"


def add_options(parser):
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--source", required=True, help="the repository")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux",
                        help="what the programs were built for (default linux); windows: they run in wine, "
                             "which keeps their per-user data folder in its prefix")
    parser.add_argument("--fake-i2c", help="the fake i2c-dev adapters (tests/i2c_fake), which program i2c "
                                           "runs the tool through; Linux only")
    parser.add_argument("--wrapper", help="run each program as WRAPPER PROGRAM ARGUMENTS "
                                          "(scripts/wine-run, a valgrind script)")


def parse_options(parser):
    options = parser.parse_args()
    # The programs run in other folders than this one.
    options.bin = os.path.abspath(options.bin)
    options.source = os.path.abspath(options.source)
    if options.wrapper and os.sep in options.wrapper:
        options.wrapper = os.path.abspath(options.wrapper)
    options.windows = options.platform == "windows"
    if options.fake_i2c:
        options.fake_i2c = os.path.abspath(options.fake_i2c)
    return options


def program(options, name):
    """The path of a program: "tool" or "sim"."""
    return os.path.join(options.bin, PROGRAMS[name][1 if options.windows else 0])


def command(options, name, args, fake_options=()):
    """The command line of a run; program i2c runs the tool through the fake adapters with their options."""
    wrapped = ([options.wrapper] if options.wrapper else []) + [program(options, name)] + list(args)
    if name == "i2c":
        return [options.fake_i2c] + list(fake_options) + ["--"] + wrapped
    return wrapped


def i2c_environment(env):
    """The environment of a run through the fake adapters: the tool chooses the fake's adapter."""
    env["KORV47XX_I2C"] = FAKE_I2C_NODE


class FakeI2cBed:
    """One test bed of the fake adapters (korv_fake_i2c --serve) for many runs of the tool, since setting
    one up costs more than most runs: an adapter per run going on at once, each answered by the board
    file and call log its run names. Ends with its with block."""

    def __init__(self, options, adapters=2):
        self.nodes = ["/dev/i2c-%d" % (3 + i) for i in range(adapters)]
        arguments = [a for i in range(adapters) for a in ("--adapter", "%d=KORV47xx simulated board" % (3 + i))]
        self.process = subprocess.Popen([options.fake_i2c] + arguments + ["--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.environment = {}
        for line in self.process.stdout:
            if line == "\n":
                break
            name, _, value = line.rstrip("\n").partition("=")
            self.environment[name] = value
        self.free = queue.Queue()
        for node in self.nodes:
            self.free.put(node)
        self.lock = threading.Lock()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.process.stdin.close()
        self.process.wait()

    def request(self, line):
        with self.lock:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            answer = self.process.stdout.readline().rstrip("\n")
        if answer != "ok":
            raise RuntimeError("korv_fake_i2c: %s: %s" % (line, answer or "ended"))

    @contextlib.contextmanager
    def adapter(self, env, board, call_log=""):
        """A free adapter answered by `board` for one run; env gets what the tool needs to use it."""
        node = self.free.get()
        try:
            self.request("begin %s\t%s\t%s" % (node, board, call_log))
            env.update(self.environment)
            env["KORV47XX_I2C"] = node
            try:
                yield node
            finally:
                self.request("end %s" % node)
        finally:
            self.free.put(node)


def run(options, command, **kwargs):
    """subprocess.run with stdout captured. Under load, wine now and then ends with status 1 before the
    program starts, printing nothing; every program prints its banner first, so a failed run through
    the wrapper with no output at all never reached the program, and it is run again (twice at most).
    A program that really prints nothing (a refused board file) gives the same result each time."""
    for attempt in range(3):
        result = subprocess.run(command, **kwargs)
        if not options.wrapper or result.returncode == 0 or result.stdout:
            break
        print("note: %s printed nothing and ended with status %d: run again"
              % (os.path.basename(command[1]), result.returncode), file=sys.stderr)
    return result


def finish(process, timeout):
    """A started run's (status, stdout, stderr); status None, and the run killed, when it did not end in
    `timeout` seconds."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return None, b"", b""
    return process.returncode, out, err


def own_name(options, name):
    """The program's path as the program itself sees it: wine gives a Windows program its drive path."""
    path = program(options, name)
    return "Z:" + path.replace("/", "\\") if options.windows else path


def wine_prefix():
    """The prefix scripts/wine-run uses unless WINEPREFIX names another: build/wine, one for every run."""
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.environ.get("WINEPREFIX") or os.path.join(repository, "build", "wine")


def wine_data_folder(prefix):
    """A Windows program's per-user data folder in a wine prefix: one for every run in that prefix."""
    user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    return os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming")


def temporary_files(target):
    """The temporary files a save of `target` left beside it: "<target>.<random>.tmp"."""
    folder, name = os.path.split(target)
    return sorted(f for f in os.listdir(folder or ".") if f.startswith(name + ".") and f.endswith(".tmp"))


def summary(passed, failed):
    """Prints the count line every runner ends with; the exit status: 1 unless something ran and all passed."""
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


class Tally:
    """Checks passed and failed. Each check prints "ok   <name>" (unless show_passed is off) or
    "FAIL <name>" and its problems, one indented line each."""

    def __init__(self, show_passed=True):
        self.show_passed = show_passed
        self.passed = 0
        self.failed = 0

    def check(self, name, problems, where=None):
        """Counts the check: passed without problems; `where` follows the name of a failed one."""
        if problems:
            self.failed += 1
            print("FAIL %s" % name + (" (%s)" % where if where else ""))
            for problem in problems:
                print("   " + problem.replace("\n", "\n   "))
        else:
            self.passed += 1
            if self.show_passed:
                print("ok   %s" % name)
        sys.stdout.flush()
        return not problems

    def summary(self):
        return summary(self.passed, self.failed)


# ---- What the runs leave: board files, the dump file, the extraction file, the call log

# The default image of 0x40..0x7F, as examples/TQ4702.cfg and -DBG_FDC write it.
DEFAULT_EEPROM = bytes.fromhex(
    "06 06 02 05 01 04 00 2A 29 1E 1E 1D 25 21 CF 7E 15 01 06 65 99 3A 00 67 58" + " 00" * 28
    + " B4 88 51 AA 3E 32 58 01 FB FC 6B")
# 0x40..0x74 unlike anything the commands write, so every byte they store shows; signature and model kept.
START_EEPROM = bytes((0xA5 ^ (i * 7)) & 0xFF for i in range(0x35)) + DEFAULT_EEPROM[0x35:]

SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")


def board_text(eeprom, bridge=None, chip=None, faults=None):
    """A board file: the [bridge] keys, the [chip] keys and the chip's EEPROM (0x40..0x7F), and the [faults]
    keys, each a dict; a section without keys is left out."""
    chip = dict(chip or {}, eeprom=" ".join("%02X" % b for b in eeprom))
    sections = (("bridge", bridge), ("chip", chip), ("faults", faults))
    return "\n".join("[%s]\n" % name + "".join("%s = %s\n" % item for item in keys.items())
                     for name, keys in sections if keys)


def read_text(path):
    """A text file a program wrote, its line ends read as "\\n"; None when there is no such file."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").decode("ascii", "replace")


EEPROM_LINE = re.compile(r"eeprom = ((?:[0-9A-F]{2} ){63}[0-9A-F]{2})")


def board_eeprom(path):
    """The chip's EEPROM in a board file; None unless the file is whole: its last line ended, a [bridge]
    and a [chip] section, one eeprom line of 64 bytes."""
    text = read_text(path)
    if text is None or not text.endswith("\n"):
        return None
    lines = text.split("\n")[:-1]
    eeprom = [line for line in lines if line.startswith("eeprom =")]
    if len(eeprom) != 1 or "[bridge]" not in lines or "[chip]" not in lines:
        return None
    match = EEPROM_LINE.fullmatch(eeprom[0])
    return bytes.fromhex(match.group(1)) if match else None


def dump_text(pairs, newline="\n"):
    """The dump file of the (address, value) pairs read, in order."""
    lines = ["[Registers]"] + ["0x%x=0x%02x" % pair for pair in pairs]
    return "".join(line + newline for line in lines)


def extraction_text(cfg, newline="\n"):
    """The extraction file a CFG file gives: each register line as "40 06"."""
    with open(cfg, "rb") as f:
        lines = f.read().decode("ascii", "replace").replace("\r\n", "\n").split("\n")
    section = lines[lines.index("[Registers]") + 1:lines.index("[Options]")]
    return "".join(line[2:4] + " " + line[7:] + newline for line in section)


class Call:
    """One line of the simulator's call log (KORV47XX_SIM_LOG)."""

    def __init__(self, line):
        words = line.split()
        self.number = int(words[0])
        self.kind = words[1]
        self.status = int(words[2])
        self.slave = int(words[3], 16) if self.kind in ("write", "read") else None
        self.index = int(words[3]) if self.kind == "detail" else None
        self.data = bytes(int(w, 16) for w in words[4:]) if self.kind in ("write", "read") else b""

    def same_call(self, other):
        return (self.kind, self.slave, self.index, self.data if self.kind == "write" else b"") == \
            (other.kind, other.slave, other.index, other.data if other.kind == "write" else b"")


def logged_calls(path):
    """The calls of a call log that are whole lines: what the program had done when it was read."""
    text = read_text(path) or ""
    return [Call(line) for line in text.split("\n")[:-1] if line.strip()]


def eeprom_after(calls, start=START_EEPROM, chip=0x1B):
    """The EEPROM of the chip at `chip` as the acknowledged write transactions leave it."""
    eeprom = bytearray(start)
    for call in calls:
        if call.kind != "write" or call.status != 0 or call.slave != chip:
            continue
        admitted = False
        for j in range(0, len(call.data) - 1, 2):
            address, value = call.data[j], call.data[j + 1]
            if address == 0x1B:
                admitted = value == 0xC6
            elif admitted and 0x40 <= address <= 0x7F:
                eeprom[address - 0x40] = value
    return bytes(eeprom)


# ---- Folders another user's processes can reach

# The system's temporary folder, not TMPDIR: TMPDIR may lie under a folder only its owner can enter
# (a clone in root's home, a `mktemp -d` folder), which another user's processes could not reach.
SYSTEM_TEMPORARY = "/tmp"


def other_user():
    """The user a test runs another user's processes as, when it runs as root: nobody."""
    return pwd.getpwnam("nobody")


def reachable_folder(prefix):
    """A new folder of ours, 0755, under the system's temporary folder: another user's processes can
    enter it wherever the clone or TMPDIR lies. The caller removes it."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=SYSTEM_TEMPORARY)
    os.chmod(folder, 0o755)
    return folder


def folder_for(user, prefix):
    """A new private folder for `user` (a pwd entry) under the system's temporary folder: made 0700 by
    mkdtemp, then given to that user. The caller removes it."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=SYSTEM_TEMPORARY)
    os.chown(folder, user.pw_uid, user.pw_gid)
    return folder


def as_other_user(function, drop=True):
    """Runs `function` in a child process, as the other user when `drop` and we are root (else as
    ourselves); RuntimeError when it failed."""
    user = other_user() if drop and os.geteuid() == 0 else None
    pid = os.fork()
    if pid == 0:
        try:
            if user is not None:
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
            function()
            os._exit(0)
        except BaseException as error:  # the child reports and ends, never returns into the runner
            print("as the other user: %s" % error, file=sys.stderr)
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        raise RuntimeError("what the other user did failed")


# ---- How a run is set up

def data_folder(options, folder, prefix=None):
    """The per-user data folder of a run in `folder`; under wine the prefix's (wine_prefix() unless
    given), which every run in that prefix shares."""
    return wine_data_folder(prefix or wine_prefix()) if options.windows else os.path.join(folder, "data")


def fresh_data_folder(options, folder, prefix=None):
    """data_folder(), made if missing, without the dump file or board file an earlier run left."""
    data = data_folder(options, folder, prefix)
    os.makedirs(data, exist_ok=True)
    for name in ("eeprom_dump_read.txt", "korv47xx-sim-board.ini"):
        if os.path.lexists(os.path.join(data, name)):
            os.remove(os.path.join(data, name))
    return data


def run_env(options, data, board, home=None, prefix=None, libraries=None, more=None):
    """The environment of a run: the per-user data folder, the board file, the home folder if given, the
    test libraries' folder if given; under wine the prefix (wine_prefix() unless given) and a UTF-8
    locale, so that wine reads any name whole. Nothing the caller's environment may hold that a run would
    take for its own settings (NO_COLOR, the log, the call log, the bridge or adapter chosen, the run's
    channel, the library search paths) unless `more` sets it."""
    env = dict(os.environ)
    for name in ("NO_COLOR", "KORV47XX_LOG", "KORV47XX_SIM_LOG", "KORV47XX_BRIDGE", "KORV47XX_I2C",
                 "KORV47XX_CHANNEL", "KORV47XX_STATION", "LD_LIBRARY_PATH", "WINEPATH"):
        env.pop(name, None)
    env.update({"XDG_DATA_HOME": data, "KORV47XX_SIM_BOARD": board})
    if home is not None:
        env["HOME"] = home
    if options.windows:
        env["WINEPREFIX"] = prefix or wine_prefix()
        env["LC_ALL"] = "C.UTF-8"
    if libraries is not None:
        if options.windows:
            env["WINEPATH"] = "Z:" + libraries.replace("/", "\\")
        else:
            env["LD_LIBRARY_PATH"] = libraries
    env.update(more or {})
    return env
