"""What the test runners share: the options that say which programs run and how, the programs' file
names, and where wine keeps a Windows program's per-user data.

The platform (--platform) is what the programs were built for: their file names, their line ends and
where their per-user data folder is. A wrapper (--wrapper) is what each program is run through:
scripts/wine-run for the Windows programs on this Linux machine, a valgrind script for the Linux ones.
"""
import os
import subprocess
import sys

# Linux file name, Windows file name.
PROGRAMS = {"tool": ("korv47xx", "KORV47xx.exe"), "sim": ("korv47xx-sim", "KORV47xx-sim.exe")}


def add_options(parser):
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--source", required=True, help="the repository")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux",
                        help="what the programs were built for (default linux); windows: they run in wine, "
                             "which keeps their per-user data folder in its prefix")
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
    return options


def program(options, name):
    """The path of a program: "tool" or "sim"."""
    return os.path.join(options.bin, PROGRAMS[name][1 if options.windows else 0])


def command(options, name, args):
    return ([options.wrapper] if options.wrapper else []) + [program(options, name)] + list(args)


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
