#!/usr/bin/env python3
"""scripts/package.sh run alone on a fresh clone: before it builds anything, the install step has run
(the packages the builds and checks need, and the cross build's view of the host's headers under
build/third-party, which only scripts/install-deps.sh lays down before CMake runs), so it never builds
the Windows programs without what they need.

The clone is a copy of the repository's tracked files in a folder of the runner's own; a stand-in cmake
first on PATH notes what was there when package.sh first called it, and ends the script there.

Prints "N passed, N failed" at the end.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import programs

# What the install step lays into the clone for the cross build.
INSTALLED = "build/third-party/boost-view/boost"
STAND_IN = """#!/bin/sh
[ -e %s ] && echo installed >"%s"
exit 97
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the repository")
    parser.add_argument("--work", required=True, help="a folder under the build folder")
    options = parser.parse_args()
    tally = programs.Tally()
    options.work = os.path.abspath(options.work)
    os.makedirs(options.work, exist_ok=True)
    top = tempfile.mkdtemp(prefix="korv-package-", dir=options.work)
    try:
        clone = os.path.join(top, "clone")
        files = subprocess.run(["git", "-C", options.source, "ls-files", "-z"], capture_output=True,
                               check=True).stdout.decode().split("\0")
        for name in filter(None, files):
            if os.path.isfile(os.path.join(options.source, name)):
                os.makedirs(os.path.dirname(os.path.join(clone, name)), exist_ok=True)
                shutil.copy2(os.path.join(options.source, name), os.path.join(clone, name))
        stand_ins = os.path.join(top, "bin")
        os.mkdir(stand_ins)
        seen = os.path.join(top, "seen")
        with open(os.path.join(stand_ins, "cmake"), "w", encoding="ascii") as f:
            f.write(STAND_IN % (INSTALLED, seen))
        os.chmod(os.path.join(stand_ins, "cmake"), 0o755)
        env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"])
        result = subprocess.run([os.path.join(clone, "scripts", "package.sh")], cwd=clone, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        problems = []
        if result.returncode != 97:
            problems.append("status %d before the first build: %s" % (result.returncode, result.stderr[-500:]))
        elif not os.path.exists(seen):
            problems.append("%s was not there at the first build" % INSTALLED)
        tally.check("package.sh alone on a fresh clone installs the cross build's files before it builds",
                    problems)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
