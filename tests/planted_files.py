#!/usr/bin/env python3
"""Files planted by someone else in a folder the programs use: nothing planted runs, and nothing is
written through it. And a folder of someone else's that the programs' user cannot write.

Linux, run as root (as CI does), the planted files come from another user (nobody, with dropped
privileges) in a folder anyone can write, without the sticky bit, so the kernel's link protection
(fs.protected_symlinks) never steps in and the programs alone must refuse. Run as another user, the
same files are planted by that user: the programs' side is the same.
0. The scenes lie under the system's temporary folder: the attacker reaches them whatever TMPDIR says.
1. A link at eeprom_write.txt: an accepted CFG file replaces the link, a refused one leaves it; the
   file it points to is never written.
2. The data folder of someone else (`sudo -E`): a link, a hard link to a file of the user's or a file
   of theirs at the dump file is left alone, the read still runs.
3. KORV47XX_LOG naming a planted link: refused before the bridge, the file it points to untouched.
4. The simulator: a link at the board file's old temporary name and a link or a hard link as the call
   log are never written through, nor a link at the board's lock file, which a line names; a lock file
   one user made under umask 077 serves another; a FIFO as the board file or the call log is refused, never waited on.
5. A bridge library planted in the current folder is never loaded (Linux: libft4222.so; Windows:
   ftd2xx.dll and LibFT4222-64.dll, which the test libraries stand for).
6. A CFG file on a read-only share (a folder of mode 0555; as root, who writes anywhere, the program
   runs as nobody, from a copy in a folder nobody can read, and the system says "Permission denied"):
   -SWCRC, -CF, -VF and -CRC write eeprom_write.txt into the per-user data folder, the same bytes as
   beside the file in a folder that can be written (where nothing changes), with one line on standard
   error that says where and why; a refused file names it there and leaves the last accepted one;
   with the data folder closed too, -SWCRC and -CF end with the refusal and a line naming both
   folders and the reasons, before the bridge is used.
Windows, under wine: 1, 5 (also in a prefix of its own whose system32 holds the libraries: a folder on
PATH with other copies never overrides them), and devices as outputs: KORV47XX_LOG=NUL or COM1 is refused before the
bridge, and so is -SF NUL. And 6, but for both folders closed (the prefix's data folder serves every
run in it): a Windows program cannot run as another user in our prefix, so as root the share is made
immutable (chattr +i, which binds root too: EPERM, which wine reports as "Access denied."); as
another user it is the same 0555 folder.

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
VICTIM = "the operator's file\n"
REFUSED_CFG = "[Registers]\n0x40=0x06\n0x42=0x06\n[Options]\n"
ATTACKER = 65534  # nobody
# The read-only share.
GOLDEN = "TQ4702.cfg"
EXTRACTION = "eeprom_write.txt"
GOES = "eeprom_write.txt goes to %s (%s cannot be written: %s)"
NEITHER = ("Can't open output file eeprom_write.txt\n"
           "Can't create eeprom_write.txt in %s: %s, nor in the per-user data folder %s: %s\n")
CFG_COMMANDS = (["-SWCRC", GOLDEN, "0x40", "0x74"], ["-CF", GOLDEN], ["-VF", GOLDEN],
                ["-CRC", GOLDEN, "0x40", "0x74"])


class Runner:
    def __init__(self, options):
        self.options = options
        self.windows = options.windows
        self.tally = programs.Tally()
        self.check = self.tally.check
        self.as_root = not self.windows and os.geteuid() == 0

    # ---- the scene: a private folder of the operator's, holding the victim, and a shared folder

    def scene(self):
        top = programs.reachable_folder("korv-planted-")
        private = os.path.join(top, "private")
        os.mkdir(private, 0o700)
        victim = os.path.join(private, "victim")
        with open(victim, "w", encoding="ascii") as f:
            f.write(VICTIM)
        shared = os.path.join(top, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)  # anyone may write, no sticky bit
        return top, shared, victim

    def as_attacker(self, function):
        """Runs `function` in a child process as the attacker when we are root, else as ourselves."""
        programs.as_other_user(function, self.as_root)

    def env(self, top, board, extra=None):
        return programs.run_env(self.options, os.path.join(top, "data"), board, home=top, more=extra)

    def run(self, program, args, cwd, env, bin_folder=None, as_nobody=False, umask=-1):
        """The run's result, None when it did not end in time. `bin_folder`: where the program is taken
        from instead; `as_nobody`: the run drops to nobody (root only); `umask`: the run's."""
        options = argparse.Namespace(**dict(vars(self.options), bin=bin_folder or self.options.bin))
        user = {"user": ATTACKER, "group": ATTACKER, "extra_groups": []} if as_nobody else {}
        user["umask"] = umask
        try:
            return programs.run(options, programs.command(options, program, args), cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT, **user)
        except subprocess.TimeoutExpired:
            return None

    @staticmethod
    def text(result):
        return (result.stdout + result.stderr).decode("utf-8", "replace").replace("\r\n", "\n")

    def untouched(self, victim, problems):
        with open(victim, encoding="ascii", errors="replace") as f:
            content = f.read()
        if content != VICTIM:
            problems.append("the file behind the link was written: %r" % content[:200])

    # ---- 0. where the scenes lie

    def scenes_reachable(self):
        """The attacker's processes reach the scene wherever the temporary folder lies: TMPDIR in a folder
        only its owner can enter (root's home) changes nothing."""
        if not self.as_root:
            return
        closed = tempfile.mkdtemp(prefix="korv-closed-")
        saved = tempfile.tempdir
        tempfile.tempdir = closed
        top = None
        problems = []
        try:
            top, shared, _ = self.scene()
            try:
                self.as_attacker(lambda: open(os.path.join(shared, "planted"), "x").close())
            except RuntimeError as error:
                problems.append("%s in %s" % (error, shared))
        finally:
            tempfile.tempdir = saved
            if top:
                shutil.rmtree(top, ignore_errors=True)
            shutil.rmtree(closed, ignore_errors=True)
        self.check("another user's files are planted in the scene when TMPDIR lies in a 0700 folder", problems)

    # ---- 1. the extraction file

    def extraction_link(self):
        top, shared, victim = self.scene()
        try:
            board = os.path.join(top, "board.ini")
            shutil.copyfile(os.path.join(self.options.source, "examples", "TQ4702.cfg"),
                            os.path.join(shared, "job.cfg"))
            with open(os.path.join(shared, "bad.cfg"), "w", encoding="ascii") as f:
                f.write(REFUSED_CFG)
            link = os.path.join(shared, "eeprom_write.txt")
            self.as_attacker(lambda: os.symlink(victim, link))
            for cfg, status in (("bad.cfg", 1), ("job.cfg", 0)):
                result = self.run("sim", ["-SWCRC", cfg, "0x40", "0x74"], shared, self.env(top, board))
                problems = []
                if result is None:
                    problems.append("no end within %d s" % TIMEOUT)
                elif result.returncode != status:
                    problems.append("status %d, expected %d: %s" % (result.returncode, status,
                                                                    self.text(result)[-300:]))
                self.untouched(victim, problems)
                if status == 1 and not os.path.islink(link):
                    problems.append("a refused file replaced the extraction file")
                if status == 0:
                    if os.path.islink(link) or not os.path.isfile(link):
                        problems.append("the link is still there")
                    else:
                        with open(link, encoding="ascii") as f:
                            lines = f.read().splitlines()
                        if len(lines) != 0x35 or lines[0] != "40 06":
                            problems.append("extraction file wrong: %r" % lines[:3])
                leftovers = programs.temporary_files(link)
                if leftovers:
                    problems.append("temporary files left: %s" % leftovers)
                self.check("a link planted at eeprom_write.txt, %s (status %d)" % (cfg, status), problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    # ---- 2. the dump file in someone else's data folder

    def dump_file(self):
        # A file of our own at the dump file is ours to write: only root meets another owner's. A hard link
        # to a file of ours is planted by us: another user can do it where fs.protected_hardlinks is off.
        for planted in ("link", "hard link", "file") if self.as_root else ("link", "hard link"):
            top, shared, victim = self.scene()
            try:
                board = os.path.join(top, "board.ini")
                data = os.path.join(shared, "data")
                dump = os.path.join(data, "eeprom_dump_read.txt")

                def plant():
                    os.mkdir(data, 0o755)
                    if planted == "link":
                        os.symlink(victim, dump)
                    elif planted == "file":
                        with open(dump, "w", encoding="ascii") as f:
                            f.write(VICTIM)

                self.as_attacker(plant)
                if planted == "hard link":
                    os.link(victim, dump)
                result = self.run("sim", ["-RS", "0x40"], top, self.env(top, board, {"XDG_DATA_HOME": data}))
                problems = []
                if result is None or result.returncode != 0:
                    problems.append("the read did not run: %s" % (self.text(result)[-300:] if result else "hung"))
                self.untouched(victim if planted == "link" else dump, problems)
                self.check(("a hard link to a file of the user's" if planted == "hard link" else
                            "a %s of another user's" % planted) + " at the dump file", problems)
            finally:
                shutil.rmtree(top, ignore_errors=True)

    # ---- 3. the per-run log

    def log_file(self, name, planted):
        """KORV47XX_LOG at a path the attacker prepared (or a device): refused before the bridge."""
        top, shared, victim = self.scene()
        try:
            board = os.path.join(top, "board.ini")
            calls = os.path.join(top, "calls.log")
            log = planted(shared, victim)
            env = self.env(top, board, {"KORV47XX_LOG": log, "KORV47XX_SIM_LOG": calls})
            result = self.run("sim", ["-CS", "0x50", "0xAA"], top, env)
            problems = []
            if result is None:
                problems.append("no end within %d s" % TIMEOUT)
            else:
                if result.returncode != 1:
                    problems.append("status %d" % result.returncode)
                if "Can't write the log file %s (KORV47XX_LOG): nothing was done" % log not in self.text(result):
                    problems.append("no refusal line: %r" % self.text(result)[-300:])
            if os.path.exists(calls) and os.path.getsize(calls) != 0:
                problems.append("the bridge was used")
            self.untouched(victim, problems)
            self.check("KORV47XX_LOG %s" % name, problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def planted_log_link(self, shared, victim):
        link = os.path.join(shared, "korv.csv")
        self.as_attacker(lambda: os.symlink(victim, link))
        return link

    @staticmethod
    def planted_log_hard_link(shared, victim):
        # Planted by us: another user can where fs.protected_hardlinks is off.
        link = os.path.join(shared, "korv.csv")
        os.link(victim, link)
        return link

    # ---- 4. the simulator's own files

    def simulator_files(self):
        top, shared, victim = self.scene()
        try:
            board = os.path.join(shared, "board.ini")
            calls = os.path.join(shared, "calls.log")
            self.as_attacker(lambda: (os.symlink(victim, board + ".tmp"), os.symlink(victim, calls)))
            result = self.run("sim", ["-RS", "0x40"], top, self.env(top, board))
            problems = [] if result is not None and result.returncode == 0 else ["the read did not run"]
            self.untouched(victim, problems)
            if not os.path.isfile(board) or os.path.islink(board):
                problems.append("the board file was not saved as a file of its own")
            self.check("a link planted at the board file's old temporary name", problems)

            # A symbolic link planted by the other user, then a hard link to a file of the user's.
            for planted in ("link", "hard link to a file of the user's"):
                if planted != "link":
                    os.remove(calls)
                    os.link(victim, calls)
                result = self.run("sim", ["-RS", "0x40"], top, self.env(top, board, {"KORV47XX_SIM_LOG": calls}))
                problems = [] if result is not None and result.returncode == 1 else ["status %s" % (
                    result.returncode if result else "none: hung")]
                if result is not None and "Call log %s cannot be written" % calls not in self.text(result):
                    problems.append("no refusal line: %r" % self.text(result)[-300:])
                self.untouched(victim, problems)
                self.check("a %s as the call log" % planted, problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def simulator_lock(self):
        """The board's lock file: one a user made under umask 077 serves another user of the board (root
        only); a link at its name is refused with a line that says so, never "in use"."""
        top, shared, victim = self.scene()
        try:
            board = os.path.join(shared, "board.ini")
            lock = board + ".lock"
            if self.as_root:
                bin_folder = os.path.join(top, "bin")
                os.mkdir(bin_folder)
                shutil.copy(programs.program(self.options, "sim"), bin_folder)
                env = self.env(top, board)
                first = self.run("sim", ["-RS", "0x40"], top, env, bin_folder, umask=0o077)
                os.chmod(board, 0o666)
                second = self.run("sim", ["-RS", "0x40"], top, dict(env, HOME=shared, XDG_DATA_HOME=shared),
                                  bin_folder, as_nobody=True)
                problems = ["the first run: %s" % (first and first.returncode)] if not first or first.returncode else []
                if second is None or second.returncode != 0:
                    problems.append("the other user's run: %s" % (self.text(second)[-300:] if second else "hung"))
                self.check("a board's lock file made under umask 077 serves another user of the board", problems)
                os.remove(lock)
            self.as_attacker(lambda: os.symlink(victim, lock))
            result = self.run("sim", ["-RS", "0x40"], top, self.env(top, board))
            problems = [] if result is not None and result.returncode == 1 else ["status %s" % (
                result.returncode if result else "none: hung")]
            text = self.text(result) if result is not None else ""
            if "Board lock file %s cannot be opened: " % lock not in text or "in use" in text:
                problems.append("no line on the lock file: %r" % text[-300:])
            self.untouched(victim, problems)
            self.check("a link planted at the board's lock file", problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def simulator_fifos(self):
        for what in ("board file", "call log"):
            top, shared, victim = self.scene()
            try:
                fifo = os.path.join(shared, "fifo")
                os.mkfifo(fifo)
                board = fifo if what == "board file" else os.path.join(top, "board.ini")
                extra = {"KORV47XX_SIM_LOG": fifo} if what == "call log" else {}
                result = self.run("sim", ["-RS", "0x40"], top, self.env(top, board, extra))
                problems = []
                if result is None:
                    problems.append("waited on the FIFO for %d s" % TIMEOUT)
                elif result.returncode != 1:
                    problems.append("status %d" % result.returncode)
                self.check("a FIFO as the %s" % what, problems)
            finally:
                shutil.rmtree(top, ignore_errors=True)

    # ---- 5. libraries in the current folder

    def libraries_in_current_folder(self):
        if not self.options.libraries:
            return
        top, shared, victim = self.scene()
        try:
            source = os.path.join(self.options.libraries, "test")
            for name in os.listdir(source):
                if name.endswith(".dll") or name.endswith(".so"):
                    shutil.copy(os.path.join(source, name), os.path.join(shared, name))
            board = os.path.join(top, "board.ini")
            result = self.run("tool", ["-TEST"], shared, self.env(top, board))
            problems = []
            if result is None or result.returncode != 1:
                problems.append("status %s" % (result.returncode if result else "none: hung"))
            if result is not None and "Can't load the bridge library" not in self.text(result):
                problems.append("the libraries of the current folder were loaded: %r" % self.text(result)[-400:])
            # The same libraries on the search path are found: the refusal above was the folder's.
            path = {"WINEPATH": "Z:" + source.replace("/", "\\")} if self.windows else {"LD_LIBRARY_PATH": source}
            result = self.run("tool", ["-TEST"], shared, self.env(top, board, path))
            if result is None or result.returncode != 0:
                problems.append("on the search path they were not used either (status %s)"
                                % (result.returncode if result else "none"))
            self.check("bridge libraries planted in the current folder", problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def dll_search_order(self):
        """Windows: System32 before PATH. A wine prefix of its own, whose system32 holds the test
        libraries: a copy that lacks an entry point, in a folder on PATH, is never taken for them; with
        system32 empty, the PATH folder's are loaded; a copy in the current folder never is. The folder
        goes on the user's PATH, after the system folders (WINEPATH would put it before them)."""
        if not self.options.libraries:
            return
        top = tempfile.mkdtemp(prefix="korv-dll-order-")
        prefix = os.path.join(top, "wine")
        try:
            subprocess.run([self.options.wrapper, "--boot"], env=dict(os.environ, WINEPREFIX=prefix),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=600)
            system32 = os.path.join(prefix, "drive_c", "windows", "system32")
            folders = {name: os.path.join(self.options.libraries, name) for name in ("test", "lacking")}
            dlls = [name for name in os.listdir(folders["test"]) if name.endswith(".dll")]
            for name in dlls:
                shutil.copy(os.path.join(folders["test"], name), system32)
            board = os.path.join(top, "board.ini")
            lacks = "Can't find FT4222_I2CMaster_Read in the bridge library"

            def run(path, cwd=top):
                change = ["add", "HKCU\\Environment", "/v", "PATH", "/d", "Z:" + path.replace("/", "\\"), "/f"] \
                    if path else ["delete", "HKCU\\Environment", "/v", "PATH", "/f"]
                subprocess.run([self.options.wrapper, "reg"] + change, env=dict(os.environ, WINEPREFIX=prefix),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=TIMEOUT)
                env = programs.run_env(self.options, os.path.join(top, "data"), board, home=top, prefix=prefix)
                result = self.run("tool", ["-TEST"], cwd, env)
                return (result.returncode, self.text(result)) if result is not None else (None, "hung")

            status, text = run(folders["lacking"])
            problems = [] if status == 0 and lacks not in text else ["status %s: %r" % (status, text[-300:])]
            self.check("System32's bridge libraries before those of a folder on PATH", problems)

            for name in dlls:
                os.remove(os.path.join(system32, name))
            status, text = run(folders["lacking"])
            problems = [] if status == 1 and lacks in text else ["status %s: %r" % (status, text[-300:])]
            self.check("bridge libraries found only on PATH are loaded from there", problems)

            status, text = run(None, folders["test"])
            problems = [] if status == 1 and "Can't load the bridge library" in text else [
                "status %s: %r" % (status, text[-300:])]
            self.check("bridge libraries in the current folder are not loaded", problems)
        finally:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(top, ignore_errors=True)

    # ---- Windows devices as outputs

    def windows_devices(self):
        for device in ("NUL", "COM1"):
            self.log_file("=%s" % device, lambda shared, victim, d=device: d)
        top, shared, victim = self.scene()
        try:
            board = os.path.join(top, "board.ini")
            calls = os.path.join(top, "calls.log")
            result = self.run("sim", ["-SF", "NUL"], shared, self.env(top, board, {"KORV47XX_SIM_LOG": calls}))
            problems = []
            if result is None or result.returncode != 1:
                problems.append("status %s" % (result.returncode if result else "none: hung"))
            elif "Can't open output file NUL" not in self.text(result):
                problems.append("no refusal line: %r" % self.text(result)[-300:])
            if os.path.exists(calls) and os.path.getsize(calls) != 0:
                problems.append("the bridge was used before the refusal")
            self.check("-SF NUL", problems)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    # ---- 6. a CFG file on a read-only share

    def share_scene(self):
        top = programs.reachable_folder("korv-share-")
        folders = {name: os.path.join(top, name) for name in ("share", "writable", "home")}
        for name, folder in folders.items():
            os.mkdir(folder)
            os.chmod(folder, 0o755 if name == "share" else 0o777)
        for name in ("share", "writable"):
            shutil.copyfile(os.path.join(self.options.source, "examples", GOLDEN),
                            os.path.join(folders[name], GOLDEN))
            with open(os.path.join(folders[name], "bad.cfg"), "w", encoding="ascii") as f:
                f.write(REFUSED_CFG)
        folders["data"] = programs.data_folder(self.options, top)
        os.makedirs(folders["data"], exist_ok=True)
        if not self.windows:
            os.chmod(folders["data"], 0o777)
        self.remove_extraction(folders["data"])
        folders["bin"] = self.options.bin
        if self.as_root:
            # The build folder may be closed to nobody.
            folders["bin"] = os.path.join(top, "bin")
            os.mkdir(folders["bin"])
            shutil.copy(programs.program(self.options, "sim"), folders["bin"])
        return top, folders

    @staticmethod
    def remove_extraction(data):
        for name in os.listdir(data):
            if name == EXTRACTION or (name.startswith(EXTRACTION + ".") and name.endswith(".tmp")):
                os.remove(os.path.join(data, name))

    def lock_share(self, share, locked):
        """Makes the share take no new file from the runs, or undoes it; False when this machine cannot."""
        if self.windows and os.geteuid() == 0:
            return subprocess.run(["chattr", "+i" if locked else "-i", share], capture_output=True).returncode == 0
        os.chmod(share, 0o555 if locked else 0o755)
        return True

    def shown(self, path):
        """A path as the program prints it."""
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def shown_data(self, data):
        if not self.windows:
            return data
        return "C:\\users\\%s\\AppData\\Roaming" % os.path.basename(os.path.dirname(os.path.dirname(data)))

    def denied(self):
        return "Access denied." if self.windows else "Permission denied"

    def share_run(self, folders, args, cwd):
        env = programs.run_env(self.options, folders["data"], os.path.join(folders["home"], "board.ini"),
                               home=folders["home"], more={"KORV47XX_SIM_LOG": os.path.join(folders["home"], "calls.log")})
        result = self.run("sim", args, cwd, env, folders["bin"], self.as_root)
        if result is None:
            return None, ""
        return result.returncode, result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")

    def read_only_share(self):
        top, folders = self.share_scene()
        share, data = folders["share"], folders["data"]
        extraction = os.path.join(data, EXTRACTION)
        try:
            status, err = self.share_run(folders, CFG_COMMANDS[0], folders["writable"])
            beside = programs.read_text(os.path.join(folders["writable"], EXTRACTION))
            problems = [] if status == 0 else ["status %s: %s" % (status, err[-300:])]
            if beside is None or "goes to" in err or os.path.exists(extraction):
                problems.append("the extraction file did not stay beside the CFG file: %r" % err[-300:])
            self.check("a folder that can be written keeps eeprom_write.txt beside the CFG file", problems)

            if not self.lock_share(share, True):
                print("skip the read-only share: chattr +i is refused here, and root writes any folder")
                return
            goes = GOES % (self.shown_data(data), self.shown(share), self.denied())
            for args in CFG_COMMANDS:
                self.remove_extraction(data)
                status, err = self.share_run(folders, args, share)
                problems = [] if status == 0 else ["status %s: %s" % (status, err[-300:])]
                if err.splitlines()[:1] != [goes]:
                    problems.append("first line on standard error %r, expected %r" % (err.splitlines()[:1], goes))
                if programs.read_text(extraction) != beside:
                    problems.append("the data folder's eeprom_write.txt is not the file's lines")
                left = os.listdir(share) + programs.temporary_files(extraction)
                if EXTRACTION in left or any(name.endswith(".tmp") for name in left):
                    problems.append("files left: %s" % left)
                self.check("%s of a file on a read-only share" % args[0], problems)

            status, err = self.share_run(folders, ["-SWCRC", "bad.cfg", "0x40", "0x74"], share)
            expected = goes + "\nProblem detected in CFG [Registers] file. Check it again please  %s%s%s\n" % (
                self.shown_data(data), "\\" if self.windows else "/", EXTRACTION)
            problems = [] if status == 1 else ["status %s" % status]
            if err != expected:
                problems.append("standard error %r, expected %r" % (err, expected))
            if programs.read_text(extraction) != beside:
                problems.append("the last accepted run's eeprom_write.txt changed")
            self.check("a refused file on a read-only share names eeprom_write.txt in the data folder", problems)

            if not self.windows:
                self.neither_folder(folders)
        finally:
            self.lock_share(share, False)
            if self.windows:
                self.remove_extraction(data)
            shutil.rmtree(top, ignore_errors=True)

    def neither_folder(self, folders):
        share, data = folders["share"], folders["data"]
        calls = os.path.join(folders["home"], "calls.log")
        os.chmod(data, 0o555)
        try:
            for args in CFG_COMMANDS[:2]:
                if os.path.exists(calls):
                    os.remove(calls)
                status, err = self.share_run(folders, args, share)
                expected = NEITHER % (share, self.denied(), data, self.denied())
                problems = [] if status == 1 else ["status %s" % status]
                if err != expected:
                    problems.append("standard error %r, expected %r" % (err, expected))
                if os.path.exists(calls) and os.path.getsize(calls) != 0:
                    problems.append("the bridge was used")
                self.check("%s when neither the share nor the data folder takes eeprom_write.txt" % args[0],
                           problems)
        finally:
            os.chmod(data, 0o777)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--libraries", help="folder of the test bridge libraries")
    options = programs.parse_options(parser)
    if options.libraries:
        options.libraries = os.path.abspath(options.libraries)
    runner = Runner(options)
    runner.scenes_reachable()
    runner.extraction_link()
    runner.read_only_share()
    runner.libraries_in_current_folder()
    if options.windows:
        runner.windows_devices()
        runner.dll_search_order()
    else:
        runner.dump_file()
        runner.log_file("naming a planted link", runner.planted_log_link)
        runner.log_file("naming a hard link to a file of the user's", runner.planted_log_hard_link)
        runner.simulator_files()
        runner.simulator_fifos()
        runner.simulator_lock()
    return runner.tally.summary()


if __name__ == "__main__":
    sys.exit(main())
