#!/usr/bin/env python3
"""A CFG file in a folder its user cannot write (golden files on a read-only share, the installed
examples): -SWCRC, -CF, -VF and -CRC write the extraction file eeprom_write.txt into the per-user data
folder instead, and one line on standard error says where and why; a refused file names it there and
leaves the one of the last accepted run; when the data folder takes no file either, the refusal names
both folders and the system's reasons, before the bridge is opened. The same file in a folder that
can be written gets its extraction file beside it, as ever.

Linux: the share is a folder of mode 0555. As root (as CI runs), who writes anywhere, the program runs
as nobody (setuid 65534), from a copy in a folder nobody can read: the system says "Permission
denied" (EACCES). Windows, under wine: a Windows program cannot run as another user in our wine
prefix, so as root the share is made immutable (chattr +i, which binds root too: EPERM, which wine
reports as access denied); as another user it is the same 0555 folder. The data folder is the
prefix's, which cannot be made read-only without disturbing other runs: there, the case of neither
folder is left to Linux.

Prints "N passed, N failed" at the end.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import programs

TIMEOUT = 60
NOBODY = 65534
GOLDEN = "TQ4702.cfg"
REFUSED_CFG = "[Registers]\n0x40=0x06\n0x42=0x06\n[Options]\n"
EXTRACTION = "eeprom_write.txt"
GOES = "eeprom_write.txt goes to %s (%s cannot be written: %s)"
NEITHER = ("Can't open output file eeprom_write.txt\n"
           "Can't create eeprom_write.txt in %s: %s, nor in the per-user data folder %s: %s\n")
COMMANDS = (["-SWCRC", GOLDEN, "0x40", "0x74"], ["-CF", GOLDEN], ["-VF", GOLDEN], ["-CRC", GOLDEN, "0x40", "0x74"])


class Runner:
    def __init__(self, options):
        self.options = options
        self.windows = options.windows
        self.root = os.geteuid() == 0
        # Under wine the program runs as we do; natively root hands the run to nobody.
        self.drop = self.root and not self.windows
        self.passed = 0
        self.failed = 0

    def check(self, name, problems):
        if problems:
            self.failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            self.passed += 1
            print("ok   %s" % name)

    # ---- the scene: the share with the golden file, a folder the runs may write, the data folder

    def scene(self):
        top = tempfile.mkdtemp(prefix="korv-share-")
        os.chmod(top, 0o755)
        share = os.path.join(top, "share")
        writable = os.path.join(top, "writable")
        home = os.path.join(top, "home")
        for folder in (share, writable, home):
            os.mkdir(folder)
            os.chmod(folder, 0o777 if folder != share else 0o755)
        for folder in (share, writable):
            shutil.copyfile(os.path.join(self.options.source, "examples", GOLDEN), os.path.join(folder, GOLDEN))
            with open(os.path.join(folder, "bad.cfg"), "w", encoding="ascii") as f:
                f.write(REFUSED_CFG)
        if self.windows:
            data = programs.wine_data_folder(programs.wine_prefix())
            os.makedirs(data, exist_ok=True)
        else:
            data = os.path.join(top, "data")
            os.mkdir(data)
            os.chmod(data, 0o777)
        self.remove_extraction(data)
        bin_folder = self.options.bin
        if self.drop:
            # The build folder may be closed to nobody.
            bin_folder = os.path.join(top, "bin")
            os.mkdir(bin_folder)
            shutil.copy(programs.program(self.options, "sim"), bin_folder)
        return top, share, writable, home, data, bin_folder

    @staticmethod
    def remove_extraction(data):
        for name in os.listdir(data):
            if name == EXTRACTION or (name.startswith(EXTRACTION + ".") and name.endswith(".tmp")):
                os.remove(os.path.join(data, name))

    def lock(self, share):
        """Makes the share take no new file from the runs; False when this machine cannot."""
        if self.windows and self.root:
            return subprocess.run(["chattr", "+i", share], capture_output=True).returncode == 0
        os.chmod(share, 0o555)
        return True

    def unlock(self, share):
        if self.windows and self.root:
            subprocess.run(["chattr", "-i", share], capture_output=True)
        os.chmod(share, 0o755)

    def env(self, home, data):
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_DATA_HOME": data, "KORV47XX_SIM_BOARD": os.path.join(home, "board.ini"),
                    "KORV47XX_SIM_LOG": os.path.join(home, "calls.log")})
        for name in ("KORV47XX_LOG", "LD_LIBRARY_PATH", "WINEPATH", "NO_COLOR"):
            env.pop(name, None)
        if self.windows:
            env["WINEPREFIX"] = programs.wine_prefix()
            env["LC_ALL"] = "C.UTF-8"
        return env

    def run(self, bin_folder, args, cwd, env):
        options = argparse.Namespace(**vars(self.options))
        options.bin = bin_folder
        extra = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if self.drop else {}
        try:
            result = programs.run(options, programs.command(options, "sim", args), cwd=cwd, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT, **extra)
        except subprocess.TimeoutExpired:
            return None, "", ""
        decode = lambda raw: raw.decode("utf-8", "replace").replace("\r\n", "\n")
        return result.returncode, decode(result.stdout), decode(result.stderr)

    # ---- paths and reasons as the program shows them

    def shown(self, path):
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def shown_data(self, data):
        if not self.windows:
            return data
        user = os.path.basename(os.path.dirname(os.path.dirname(data)))
        return "C:\\users\\%s\\AppData\\Roaming" % user

    def denied(self):
        return "Access denied." if self.windows else "Permission denied"

    @staticmethod
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    # ---- the cases

    def share_cases(self):
        top, share, writable, home, data, bin_folder = self.scene()
        try:
            env = self.env(home, data)
            # The same file where it can be written: beside it, and nothing said.
            status, out, err = self.run(bin_folder, COMMANDS[0], writable, env)
            beside = self.read(os.path.join(writable, EXTRACTION))
            problems = [] if status == 0 else ["status %s: %s" % (status, err[-300:])]
            if beside is None or "goes to" in err or os.path.exists(os.path.join(data, EXTRACTION)):
                problems.append("the extraction file did not stay beside the CFG file: %r" % err[-300:])
            self.check("a folder that can be written keeps the extraction file beside the CFG file", problems)

            if not self.lock(share):
                print("skip the read-only share: chattr +i is refused here, and root writes any folder")
                return
            goes = GOES % (self.shown_data(data), self.shown(share), self.denied())
            for args in COMMANDS:
                self.remove_extraction(data)
                status, out, err = self.run(bin_folder, args, share, env)
                problems = [] if status == 0 else ["status %s: %s" % (status, (out + err)[-400:])]
                lines = err.splitlines()
                if not lines or lines[0] != goes:
                    problems.append("first line on standard error %r, expected %r" % (lines[:1], goes))
                if self.read(os.path.join(data, EXTRACTION)) != beside:
                    problems.append("the data folder's extraction file is not the file's lines")
                leftovers = [n for n in os.listdir(share) + os.listdir(data) if n.endswith(".tmp")]
                if os.path.exists(os.path.join(share, EXTRACTION)) or leftovers:
                    problems.append("files left: %s" % (os.listdir(share) + leftovers))
                self.check("%s of a file on a read-only share" % args[0], problems)

            status, out, err = self.run(bin_folder, ["-SWCRC", "bad.cfg", "0x40", "0x74"], share, env)
            extraction = self.shown_data(data) + ("\\" if self.windows else "/") + EXTRACTION
            expected = goes + "\nProblem detected in CFG [Registers] file. Check it again please  %s\n" % extraction
            problems = [] if status == 1 else ["status %s" % status]
            if err != expected:
                problems.append("standard error %r, expected %r" % (err, expected))
            if self.read(os.path.join(data, EXTRACTION)) != beside:
                problems.append("the last accepted run's extraction file changed")
            self.check("a refused file on a read-only share names the data folder's extraction file", problems)

            if not self.windows:
                self.neither(share, data, home, bin_folder, env)
        finally:
            self.unlock(share)
            if self.windows:
                self.remove_extraction(data)
            shutil.rmtree(top, ignore_errors=True)

    def neither(self, share, data, home, bin_folder, env):
        os.chmod(data, 0o555)
        calls = os.path.join(home, "calls.log")
        try:
            for args in COMMANDS[:2]:
                if os.path.exists(calls):
                    os.remove(calls)
                status, out, err = self.run(bin_folder, args, share, env)
                expected = NEITHER % (share, self.denied(), data, self.denied())
                problems = [] if status == 1 else ["status %s" % status]
                if err != expected:
                    problems.append("standard error %r, expected %r" % (err, expected))
                if os.path.exists(calls) and os.path.getsize(calls) != 0:
                    problems.append("the bridge was used")
                self.check("%s when neither the share nor the data folder takes the extraction file" % args[0],
                           problems)
        finally:
            os.chmod(data, 0o777)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    runner = Runner(programs.parse_options(parser))
    runner.share_cases()
    return programs.summary(runner.passed, runner.failed)


if __name__ == "__main__":
    sys.exit(main())
