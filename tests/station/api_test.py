#!/usr/bin/env python3
"""The station console's API over plain HTTP, on simulated boards: what a station's own automation does
with the credential, and every request the console must refuse without running anything.

1. Requests without the credential, with a wrong one (one differing in its first character alone too),
   addressed to another host (DNS rebinding) or from another site's page (Origin, one whose port starts
   with the console's too), a CORS preflight, a form POST, the credential in a cookie or the address
   alone, a golden file's name with ../ or an absolute path, a golden file with exceptions: each
   refused, and no run starts, none is logged. A part's serial of 64 characters is taken, one of 65 refused.
2. The credential: the console's folder 0700 and its files 0600 at once, nothing of it printed or on the
   browser's command line (a stand-in browser through xdg-open, Linux), the start file's code taken
   once for the page with the credential (a used one refused), no cookie.
3. Bounded: 40 clients sending their heads a byte at a time do not slow the operator's requests, and are
   cut off; 100 MB of header lines are cut off at 16 KiB and the console's memory stays (Linux); a chunked
   body over 64 KiB is refused; event streams over the cap are refused while requests are answered; a
   start code older than a minute is refused.
4. The automation's job: Program all through the API, then the results and counters; events arrive.
5. A port in use is one red line and status 1; a second console on the same computer names the first.
6. A run that hangs (a stand-in for the tool that ignores Ctrl-C) is stopped after the time limit and
   fails with that reason, while the other board's run passes (Linux).
7. The golden share written by another user (nobody, as root) after the console checked it, with no
   page open: a file rewritten with its size and time, a link planted at a golden name (Linux), a
   file over 1 MiB. Runs program the bytes checked, the link is never followed, the large file is
   refused without being copied, and the changed file is checked again.
8. Children within their limits (Linux, a stand-in tool): a hanging -LB and a hanging check are ended at
   their deadline while Start answers; a run that closed its output and ignores Ctrl-C is still ended, with
   what it started, by Stop, the time limit and the console's end; a run holds its standard streams alone.
9. A board is chosen by its serial alone: a board whose serial is another's location programs itself, and
   a serial listed twice is refused in one line.
10. Stop and Stop all end realtime simulated runs as Ctrl-C does (Windows: through each run's stop event):
   the tile's reason, the run's own "interrupted" record, the EEPROM untouched or its write sequence
   whole, no run's process left. Under wine, a stand-in that stops as the tool does is stopped the same
   way by the time limit and by the console's end.

Runs the native program, or the Windows one under wine (--platform windows --wrapper scripts/wine-run).
"""
import argparse
import glob
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import programs  # noqa: E402

STATION = ("korv47xx-station", "KORV47xx-station.exe")
BOARDS = [("TQ0001A", "0x1011"), ("TQ0002A", "0x2011")]
# The console's cap on open event streams.
STREAM_CAP = 16


class Console:
    """The console on scratch boards, its address read from what it prints."""

    def __init__(self, options, folder, data=None, extra=(), browser=False, more=None, count=len(BOARDS),
                 serials=False, tool="sim"):
        """`serials`: each run needs a scanned part, as on a line with serials; the tests of other
        matters start the console for a line without them. `tool`: "sim", or "tool" for the real one."""
        self.options = options
        self.folder = folder
        separator = ";" if options.windows else ":"
        boards = separator.join(os.path.join(folder, "board%d.ini" % i) for i in range(count))
        data = data or os.path.join(folder, "data")
        # The console's own folder: its address, credential and start file.
        self.own = os.path.join(programs.wine_data_folder(programs.wine_prefix()) if options.windows else data,
                                "korv47xx-station")
        env = programs.run_env(options, data, boards,
                               more=dict({"KORV47XX_LOG": os.path.join(folder, "parts.csv")}, **(more or {})))
        program = os.path.join(options.bin, STATION[1 if options.windows else 0])
        command = ([options.wrapper] if options.wrapper else []) + [
            program, "--golden", os.path.join(folder, "golden")] + (["--sim"] if tool == "sim" else []) + \
            ([] if browser else ["--no-browser"]) + ([] if serials else ["--no-serials"]) + list(extra)
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.output = b""
        self.port = None
        self.token = None
        reader = threading.Thread(target=self._read, daemon=True)
        reader.start()
        end = time.time() + 60
        while time.time() < end and self.token is None and self.process.poll() is None:
            time.sleep(0.05)

    def _read(self):
        for line in iter(self.process.stdout.readline, b""):
            self.output += line
            found = re.search(rb"The station's page: http://127\.0\.0\.1:(\d+)/", self.output)
            if found and self.token is None:
                self.port = int(found.group(1))
                # What a line's automation does: the credential from the console's own file.
                with open(os.path.join(self.own, "korv47xx-station.token"), encoding="ascii") as f:
                    self.token = f.read().strip()

    def start_code(self):
        """The one-time code the start file holds now."""
        with open(os.path.join(self.own, "korv47xx-station-start.html"), encoding="utf-8") as f:
            return re.search(r'name="code" value="([0-9a-f]+)"', f.read()).group(1)

    def exchange(self, code):
        """What the start file's form sends (a file:// page: Origin "null")."""
        return self.request("POST", "/start", {"Content-Type": "application/x-www-form-urlencoded",
                                               "Origin": "null"}, "code=" + code)

    def finish(self, timeout=60):
        """Its exit status and everything it printed, once it ended by itself."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
        time.sleep(0.1)
        return self.process.returncode, self.output.decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            # Windows: wine's console end; Linux: Ctrl-C.
            self.process.send_signal(2)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()

    def request(self, method, path, headers=None, body=None, host=None, address="127.0.0.1"):
        connection = http.client.HTTPConnection(address, self.port, timeout=30)
        all_headers = {"Host": host or "127.0.0.1:%d" % self.port}
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def api(self, method, path, payload=None):
        headers = {"X-KORV-Token": self.token}
        body = None
        if payload is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(payload)
        status, _, data = self.request(method, path, headers, body)
        return status, json.loads(data or b"null")


def example(options, name="TQ4702.cfg"):
    with open(os.path.join(options.source, "examples", name), encoding="ascii", newline="") as f:
        return f.read()


def scratch(options, serials=BOARDS, golden_names=("TQ4702.cfg",), realtime=(), golden_texts=None):
    """`golden_texts`: more golden files by name, with their text."""
    # Under the system's temporary folder: another user (the golden share's writer) reaches it there.
    folder = tempfile.mkdtemp(prefix="korv-station-api-", dir=programs.SYSTEM_TEMPORARY)
    os.mkdir(os.path.join(folder, "golden"))
    os.mkdir(os.path.join(folder, "data"))
    for name in golden_names:
        shutil.copyfile(os.path.join(options.source, "examples", "TQ4702.cfg"), os.path.join(folder, "golden", name))
    for name, text in (golden_texts or {}).items():
        with open(os.path.join(folder, "golden", name), "w", encoding="ascii", newline="") as f:
            f.write(text)
    for i, (serial, location) in enumerate(serials):
        with open(os.path.join(folder, "board%d.ini" % i), "w", encoding="ascii") as f:
            f.write("[bridge]\nserial = %s\nlocation = %s\nrealtime = %d\n" % (serial, location, serial in realtime))
    return folder


def log_lines(folder):
    path = os.path.join(folder, "parts.csv")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", newline="") as f:
        return [line for line in f.read().replace("\r\n", "\n").split("\n") if line and not line.startswith("time_utc")]


def wait_state(console, done, timeout=60):
    end = time.time() + timeout
    state = None
    while time.time() < end:
        _, state = console.api("GET", "/api/state")
        if done(state):
            return state
        time.sleep(0.1)
    return state


def refusals(tally, options):
    # A value that breaks a rule: -SWCRC lists its warnings.
    folder = scratch(options, golden_texts={"rules.cfg": example(options).replace("0x46=0x00", "0x46=0x01")})
    console = Console(options, folder, extra=["--port", "0"])
    try:
        if console.token is None:
            tally.check("the console starts", ["it printed no address: %r" % console.output])
            return
        token = console.token
        port = console.port
        good_json = {"Content-Type": "application/json", "X-KORV-Token": token}
        start = json.dumps({"job": "program", "golden": "TQ4702.cfg"})
        absolute = os.path.join(folder, "golden", "TQ4702.cfg")
        # name, method, path, headers, body, host, expected status
        early = ("1" if token[0] != "1" else "2") + token[1:]
        cases = [
            ("no credential", "GET", "/api/state", {}, None, None, 401),
            ("a wrong credential", "GET", "/api/state", {"X-KORV-Token": "0" * len(token)}, None, None, 401),
            # A comparison of the last character alone takes this one.
            ("a credential differing in its first character alone", "GET", "/api/state",
             {"X-KORV-Token": early}, None, None, 401),
            ("a credential one character short", "GET", "/api/state", {"X-KORV-Token": token[:-1]}, None, None, 401),
            ("the credential in a cookie alone", "GET", "/api/state", {"Cookie": "korv_token=" + token}, None, None, 401),
            ("the credential in the address alone", "GET", "/api/state?token=" + token, {}, None, None, 401),
            ("another host's name (DNS rebinding)", "GET", "/api/state", {"X-KORV-Token": token}, None,
             "evil.example:%d" % port, 403),
            ("another port", "GET", "/api/state", {"X-KORV-Token": token}, None, "127.0.0.1:%d" % (port + 1), 403),
            ("another site's page", "POST", "/api/start", dict(good_json, Origin="http://evil.example"), start, None, 403),
            ("another site's page on this computer", "GET", "/api/state",
             {"X-KORV-Token": token, "Origin": "http://127.0.0.1:%d" % (port + 1)}, None, None, 403),
            # An Origin compared by its start (or by the console's) is taken by these.
            ("a page on a port that starts with the console's", "GET", "/api/state",
             {"X-KORV-Token": token, "Origin": "http://127.0.0.1:%d1" % port}, None, None, 403),
            ("a page on a port the console's starts with", "GET", "/api/state",
             {"X-KORV-Token": token, "Origin": "http://127.0.0.1:%s" % str(port)[:-1]}, None, None, 403),
            ("a page whose host name starts with the console's address", "GET", "/api/state",
             {"X-KORV-Token": token, "Origin": "http://127.0.0.1:%d.evil.example" % port}, None, None, 403),
            ("a CORS preflight from another site", "OPTIONS", "/api/start",
             {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
              "Access-Control-Request-Headers": "content-type,x-korv-token"}, None, None, 403),
            ("the page for another host", "GET", "/", {}, None, "evil.example:%d" % port, 403),
            ("a form POST with the cookie", "POST", "/api/start",
             {"Cookie": "korv_token=" + token, "Content-Type": "application/x-www-form-urlencoded"},
             "job=program&golden=TQ4702.cfg", None, 401),
            ("a form POST with the credential", "POST", "/api/start",
             {"X-KORV-Token": token, "Content-Type": "application/x-www-form-urlencoded"},
             "job=program&golden=TQ4702.cfg", None, 403),
            ("a JSON POST with the cookie alone", "POST", "/api/start",
             {"Cookie": "korv_token=" + token, "Content-Type": "application/json"}, start, None, 401),
            ("a text/plain POST with the credential", "POST", "/api/start",
             {"X-KORV-Token": token, "Content-Type": "text/plain"}, start, None, 403),
            ("the start file's form from another site", "POST", "/start",
             {"Content-Type": "application/x-www-form-urlencoded", "Origin": "http://evil.example"},
             "code=" + console.start_code(), None, 403),
            ("the start file's form sent for another host", "POST", "/start",
             {"Content-Type": "application/x-www-form-urlencoded", "Origin": "null"},
             "code=" + console.start_code(), "evil.example:%d" % port, 403),
            ("a start code as JSON", "POST", "/start", {"Content-Type": "application/json"},
             json.dumps({"code": console.start_code()}), None, 403),
            ("a start code that is none", "POST", "/start", {"Content-Type": "application/x-www-form-urlencoded"},
             "code=" + "0" * 32, None, 401),
            ("a golden name with ../", "POST", "/api/start", good_json,
             json.dumps({"job": "program", "golden": "../golden/TQ4702.cfg"}), None, 404),
            ("a golden file by its absolute path", "POST", "/api/start", good_json,
             json.dumps({"job": "program", "golden": absolute}), None, 404),
            ("a board that is not there", "POST", "/api/start", good_json,
             json.dumps({"job": "program", "golden": "TQ4702.cfg", "board": "NOPE"}), None, 404),
            ("a job that is none", "POST", "/api/start", good_json,
             json.dumps({"job": "erase", "golden": "TQ4702.cfg"}), None, 400),
            ("a body that is no JSON", "POST", "/api/start", good_json, "{job", None, 400),
            # The serial's limit is 64 characters, no fewer and no more.
            ("a part's serial of 65 characters", "POST", "/api/part", good_json,
             json.dumps({"board": "TQ0001A", "part": "S" * 65}), None, 400),
        ]
        for name, method, path, headers, body, host, expected in cases:
            status, answered, data = console.request(method, path, headers, body, host)
            problems = [] if status == expected else ["status %d, expected %d: %r" % (status, expected, data[:200])]
            if token.encode() in data or "Access-Control-Allow-Origin" in answered or "Set-Cookie" in answered:
                problems.append("the credential, a cookie or a CORS allowance was answered: %r" % answered)
            tally.check("refused: " + name, problems)

        # Runs answer no question: a golden file with exceptions waits for engineering, never starts.
        status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "rules.cfg"})
        rules = golden_of(console, "rules.cfg")
        problems = [] if status == 409 and "exceptions" in answer.get("error", "") else \
            ["start: %d %r" % (status, answer)]
        if not rules or not rules["exceptions"] or rules["usable"]:
            problems.append("listed as %r" % rules)
        tally.check("refused: a golden file with exceptions, listed with them", problems)

        time.sleep(0.5)
        _, state = console.api("GET", "/api/state")
        problems = []
        if log_lines(folder):
            problems.append("the log holds %r" % log_lines(folder))
        if any(b["state"] != "idle" for b in state["boards"]):
            problems.append("boards %r" % [(b["serial"], b["state"]) for b in state["boards"]])
        tally.check("nothing ran for the refused requests", problems)

        status, answer = console.api("POST", "/api/part", {"board": "TQ0001A", "part": "S" * 64})
        problems = [] if status == 200 and answer == {"part": "S" * 64} else ["%d %r" % (status, answer)]
        _, state = console.api("GET", "/api/state")
        if state["boards"][0]["part"] != "S" * 64:
            problems.append("the board's part: %r" % state["boards"][0]["part"])
        console.api("POST", "/api/part", {"board": "TQ0001A", "part": ""})
        tally.check("a part's serial of exactly 64 characters is taken", problems)

        # The page holds no secret: anyone addressing the console by its name gets it, without the
        # credential, and never a cookie.
        status, headers, page = console.request("GET", "/?token=" + token, host="localhost:%d" % port)
        problems = []
        if status != 200 or b"Program all" not in page or token.encode() in page or "Set-Cookie" in headers:
            problems.append("status %d, headers %r" % (status, headers))
        if "script-src 'self'" not in headers.get("Content-Security-Policy", ""):
            problems.append("no content security policy: %r" % headers)
        tally.check("the page is served without the credential, holds none and sets no cookie", problems)

        if not options.windows and programs_ipv6():
            status, _, _ = console.request("GET", "/api/state", {"X-KORV-Token": token}, host="[::1]:%d" % port,
                                           address="::1")
            tally.check("[::1] is served too", [] if status == 200 else ["status %d" % status])
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def programs_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM):
            return True
    except OSError:
        return False


# A stand-in for the user's browser, reached through xdg-open ($BROWSER): it records what it and its
# opener were given on their command lines, where every local user can read them.
STAND_IN_BROWSER = """#!/bin/sh
{ printf '%%s\\n' "$@"; tr '\\0' ' ' </proc/$PPID/cmdline; echo; } >>"%s"
"""


def credential(tally, options):
    """Nothing carrying the credential where another user or another port could read it."""
    folder = scratch(options)
    more = {}
    recorded = os.path.join(folder, "browser-argv.txt")
    if not options.windows:
        stand_in = os.path.join(folder, "stand-in-browser")
        with open(stand_in, "w", encoding="ascii") as f:
            f.write(STAND_IN_BROWSER % recorded)
        os.chmod(stand_in, 0o755)
        more = {"BROWSER": stand_in, "DISPLAY": "", "WAYLAND_DISPLAY": ""}
    console = Console(options, folder, extra=["--port", "0"], browser=not options.windows, more=more)
    try:
        if console.token is None:
            tally.check("the console starts", ["it printed no address: %r" % console.output])
            return
        token = console.token
        names = ["korv47xx-station.token", "korv47xx-station.address", "korv47xx-station-start.html"]
        problems = []
        if not options.windows:
            modes = {name: oct(os.stat(os.path.join(console.own, name)).st_mode & 0o777) for name in names}
            modes["the folder"] = oct(os.stat(console.own).st_mode & 0o777)
            if modes != dict({name: "0o600" for name in names}, **{"the folder": "0o700"}):
                problems.append("modes %r" % modes)
        if any(not os.path.isfile(os.path.join(console.own, name)) for name in names):
            problems.append("files: %r" % os.listdir(console.own))
        with open(os.path.join(console.own, "korv47xx-station.address"), encoding="ascii") as f:
            if token in f.read():
                problems.append("the address file holds the credential")
        code = console.start_code()
        if token.encode() in console.output or code.encode() in console.output:
            problems.append("the credential or the code is printed: %r" % console.output)
        tally.check("the console's folder is 0700 and its files 0600 from the start (Linux), nothing secret "
                    "printed", problems)

        if not options.windows:
            end = time.time() + 20
            while time.time() < end and not os.path.exists(recorded):
                time.sleep(0.1)
            time.sleep(0.3)
            seen = open(recorded, encoding="utf-8").read() if os.path.exists(recorded) else ""
            start_file = os.path.join(console.own, "korv47xx-station-start.html")
            problems = [] if seen.startswith(start_file + "\n") and "xdg-open" in seen else \
                ["the browser and its opener were given %r" % seen]
            if token in seen or re.search(r"[0-9a-f]{32}", seen):
                problems.append("a credential or a code on a command line: %r" % seen)
            tally.check("the browser is opened on the start file: no credential nor code on a command line",
                        problems)

        status, headers, data = console.exchange(code)
        handed = b'<meta name="korv-credential" content="%s" data-korv-credential>' % token.encode()
        problems = [] if status == 200 and handed in data else ["%d %r" % (status, data[:300])]
        if "Set-Cookie" in headers:
            problems.append("a cookie: %r" % headers["Set-Cookie"])
        status, _, data = console.exchange(code)
        if status != 401 or b"was used" not in data:
            problems.append("the code again: %d %r" % (status, data))
        fresh = console.start_code()
        if fresh == code:
            problems.append("the start file holds the used code")
        elif console.exchange(fresh)[0] != 200:
            problems.append("the start file's next code is refused")
        tally.check("a start code is exchanged once for the credential, without a cookie; used, it is refused",
                    problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def console_pid(console):
    """The console's process: under wine the Linux process that runs the Windows program, found by its
    command line and the log its environment names."""
    if not console.options.windows:
        return console.process.pid
    log = ("KORV47XX_LOG=" + os.path.join(console.folder, "parts.csv")).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if STATION[1].encode() in command and log in environment and b"wine-run" not in command:
            return int(pid)
    return None


def resident_kib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def timed_state(console):
    start = time.time()
    status, _ = console.api("GET", "/api/state")
    return status, time.time() - start


def slow_client(port, host, cut, stop):
    """Sends a request's head a byte every 2 s, again whenever the console cuts it off; notes how long
    each connection lasted."""
    head = b"GET /api/state HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Slow: " + b"a" * 200
    while not stop.is_set():
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            time.sleep(0.5)
            continue
        opened = time.time()
        try:
            for byte in head:
                if stop.is_set():
                    break
                sock.sendall(bytes([byte]))
                # Readable: the console answered or closed the connection.
                if select.select([sock], [], [], 2)[0]:
                    sock.recv(4096)
                    cut.append(time.time() - opened)
                    break
        except OSError:
            cut.append(time.time() - opened)
        finally:
            sock.close()


def bounds(tally, options, aged=None):
    """Whatever arrives, without the credential or with it, the console stays answering and small. The
    start code's minute: on `aged` when given, else here."""
    folder = scratch(options)
    console = Console(options, folder, extra=["--port", "0"])
    try:
        if console.token is None:
            tally.check("the console starts", ["it printed no address: %r" % console.output])
            return
        old_code, old_code_read = console.start_code(), time.time()
        port = console.port
        host = "127.0.0.1:%d" % port
        quiet = [timed_state(console)[1] for _ in range(10)]

        cut, stop = [], threading.Event()
        slow = [threading.Thread(target=slow_client, args=(port, host, cut, stop), daemon=True) for _ in range(40)]
        for thread in slow:
            thread.start()
        time.sleep(1)
        answers = []
        end = time.time() + 12
        while time.time() < end:
            answers.append(timed_state(console))
            time.sleep(0.25)
        stop.set()
        for thread in slow:
            thread.join(10)
        times = sorted(t for _, t in answers)
        problems = [] if all(status == 200 for status, _ in answers) else ["statuses %r" % answers]
        if times[-1] > 2:
            problems.append("the slowest answer took %.2f s" % times[-1])
        if not cut or max(cut) > 10:
            problems.append("the slow clients were cut off after %r s" % sorted(cut)[-3:])
        print("     the operator's answers: quiet median %.1f ms; beside 40 slow clients %d answers, median "
              "%.1f ms, slowest %.1f ms; the slow clients cut off after %.1f to %.1f s (%d cuts)" % (
                  sorted(quiet)[5] * 1000, len(times), times[len(times) // 2] * 1000, times[-1] * 1000,
                  min(cut or [0]), max(cut or [0]), len(cut)))
        tally.check("40 clients sending their heads a byte at a time are cut off, and the operator's requests "
                    "are answered meanwhile", problems)

        pid = console_pid(console)
        before = resident_kib(pid) if pid else None
        sent = 0
        flood = socket.create_connection(("127.0.0.1", port), timeout=30)
        answer = b""
        try:
            flood.sendall(b"GET /api/state HTTP/1.1\r\nHost: " + host.encode() + b"\r\n")
            lines = b"X-Flood: " + b"f" * 90 + b"\r\n"
            block = lines * 655
            while sent < 100 * 1000 * 1000:
                flood.sendall(block)
                sent += len(block)
        except OSError:
            pass
        try:
            answer = flood.recv(200)
        except OSError:
            pass
        flood.close()
        status, took = timed_state(console)
        problems = [] if sent < 20 * 1000 * 1000 and status == 200 else \
            ["%d bytes of headers taken, then the state: %d" % (sent, status)]
        if answer and b" 431 " not in answer.split(b"\r\n")[0]:
            problems.append("answered %r" % answer[:60])
        after = resident_kib(pid) if pid else None
        print("     100 MB of header lines: cut off after %.1f MB sent (answer %r); the console's memory "
              "%s KiB before, %s KiB after" % (sent / 1e6, answer.split(b"\r\n")[0], before, after))
        if before is None or after > before + 16 * 1024:
            problems.append("memory %r KiB -> %r KiB" % (before, after))
        tally.check("100 MB of header lines are cut off at 16 KiB, and the console's memory stays", problems)

        chunked = socket.create_connection(("127.0.0.1", port), timeout=30)
        answer = b""
        try:
            chunked.sendall(("POST /api/part HTTP/1.1\r\nHost: %s\r\nX-KORV-Token: %s\r\n"
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                             % (host, console.token)).encode())
            for _ in range(20):
                chunked.sendall(b"1000\r\n" + b" " * 4096 + b"\r\n")
            chunked.sendall(b"0\r\n\r\n")
        except OSError:
            pass
        try:
            answer = chunked.recv(200)
        except OSError:
            pass
        chunked.close()
        tally.check("a chunked body over 64 KiB is refused",
                    [] if answer.startswith(b"HTTP/1.1 413 ") else ["answered %r" % answer[:80]])

        streams = []  # the answers: an answer that goes closes its stream
        problems = []
        for i in range(STREAM_CAP + 1):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            connection.request("GET", "/api/events", headers={"Host": host, "X-KORV-Token": console.token})
            response = connection.getresponse()
            streams.append(response)
            # The first event, after its chunk's size.
            if i < STREAM_CAP and (response.status != 200 or
                                   not any(response.fp.readline().startswith(b"event: state") for _ in range(2))):
                problems.append("stream %d: %d" % (i, response.status))
            if i == STREAM_CAP and response.status != 503:
                problems.append("the stream over the cap: %d" % response.status)
        status, took = timed_state(console)
        if status != 200 or took > 2:
            problems.append("the state beside %d streams: %d after %.2f s" % (STREAM_CAP, status, took))
        streams.pop(0).close()
        time.sleep(0.5)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/api/events", headers={"Host": host, "X-KORV-Token": console.token})
        streams.append(connection.getresponse())
        if streams[-1].status != 200:
            problems.append("a stream closed leaves no place for another: %d" % streams[-1].status)
        for response in streams:
            response.close()
        tally.check("event streams over the cap (%d) are refused, and requests answered beside them" % STREAM_CAP,
                    problems)

        if aged is None:
            aged_code_refused(tally, console, old_code, old_code_read)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def aged_code_refused(tally, console, code, read):
    time.sleep(max(0.0, read + 62 - time.time()))
    status, _, data = console.exchange(code)
    tally.check("a start code older than a minute is refused",
                [] if status == 401 and b"older than a minute" in data else ["%d %r" % (status, data)])


class AgingCode:
    """A console whose first start code ages while the other checks run, so that its minute costs no
    wait of its own. Linux only: under wine every console shares the prefix's data folder, where a
    second one finds the first."""

    def __init__(self, options):
        self.folder = scratch(options)
        self.console = Console(options, self.folder, extra=["--port", "0"])
        self.code, self.read = self.console.start_code(), time.time()

    def check(self, tally):
        try:
            aged_code_refused(tally, self.console, self.code, self.read)
        finally:
            self.console.stop()
            shutil.rmtree(self.folder, ignore_errors=True)


def automation(tally, options):
    """A station's own automation: the job through the API, then results, counters and events; Stop."""
    folder = scratch(options, realtime=("TQ0001A",))
    console = Console(options, folder, extra=["--port", "0"], serials=True)
    try:
        events = []
        stream = threading.Thread(target=read_events, args=(console, events), daemon=True)
        stream.start()
        time.sleep(0.5)
        console.api("POST", "/api/part", {"board": "TQ0001A", "part": "SN-41"})
        status, answer = console.api("POST", "/api/part", {"board": "TQ0002A", "part": "SN-42"})
        status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
        problems = [] if status == 200 and sorted(answer.get("started", [])) == ["TQ0001A", "TQ0002A"] else \
            ["start: %d %r" % (status, answer)]
        # The operator scans the next part while the realtime board still programs this one.
        console.api("POST", "/api/part", {"board": "TQ0001A", "part": "SN-43"})
        _, during = console.api("GET", "/api/state")
        if during["boards"][0]["state"] != "running":
            problems.append("TQ0001A ended before the next part was scanned: %r" % during["boards"][0])
        state = wait_state(console, lambda s: all(b["state"] in ("pass", "fail") for b in s["boards"]) and
                           len(s["results"]) == 2)
        if [b["state"] for b in state["boards"]] != ["pass", "pass"]:
            problems.append("boards %r" % state["boards"])
        if state["counters"] != {"passed": 2, "failed": 0, "yield": 100.0}:
            problems.append("counters %r" % state["counters"])
        parts = sorted((r["board"], r["part"]) for r in state["results"])
        if parts != [("TQ0001A", "SN-41"), ("TQ0002A", "SN-42")]:
            problems.append("results %r" % state["results"])
        if len(log_lines(folder)) != 2:
            problems.append("log %r" % log_lines(folder))
        # The stream's reader may still be behind the state just read (a loaded machine): it gets a while.
        end = time.time() + 15
        while not any(all(b["state"] == "pass" for b in e["boards"]) for e in list(events)) and time.time() < end:
            time.sleep(0.1)
        seen = [e for e in events if any(b["state"] == "running" for b in e["boards"])]
        if not seen or not any(all(b["state"] == "pass" for b in e["boards"]) for e in list(events)):
            problems.append("events: %d, none running or none with both passed" % len(events))
        tally.check("automation: Program all through the API, results, counters and events; a result names "
                    "the part its run programmed, not the one scanned meanwhile", problems)

        status, answer = console.api("POST", "/api/stop", {})
        tally.check("Stop with no run is refused", [] if status == 409 else ["%d %r" % (status, answer)])

        # Stop: the run ends through the tool's own interruption path, which logs it.
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "TQ0001A"})
        wait_state(console, lambda s: s["boards"][0]["progress"] > 0 or s["boards"][0]["state"] != "running")
        status, answer = console.api("POST", "/api/stop", {"board": "TQ0001A"})
        state = wait_state(console, lambda s: s["boards"][0]["state"] != "running")
        board = state["boards"][0]
        problems = [] if status == 200 else ["stop: %d %r" % (status, answer)]
        if board["state"] != "stopped" or "stopped" not in board["why"] or "not programmed" not in board["advice"]:
            problems.append("the board: %s, %r, %r" % (board["state"], board["why"], board["advice"]))
        if state["counters"]["failed"] != 0:
            problems.append("a stop counted as a failure: %r" % state["counters"])
        lines = log_lines(folder)
        # The outcome is the tenth field; a log started now has the part's serial after it.
        if len(lines) != 3 or lines[-1].split(",")[9:10] != ["interrupted"]:
            problems.append("the log: %r" % lines[-1:])
        tally.check("Stop during a realtime run ends it as Ctrl-C would: STOPPED, not counted, logged as interrupted",
                    problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def database_log(tally, options):
    """KORV47XX_LOG naming the line's database (out of reach here) reaches the runs as given: the console
    shows it masked, never its password, and counts every run by its own end, one refused too."""
    folder = scratch(options)
    uri = "postgresql://line:s3cret-pw@127.0.0.1:1/parts"
    console = Console(options, folder, extra=["--port", "0"], more={"KORV47XX_LOG": uri, "PGCONNECT_TIMEOUT": "2"})
    try:
        status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
        problems = [] if status == 200 else ["start: %d %r" % (status, answer)]
        state = wait_state(console, lambda s: not s["running"] and len(s["results"]) == 2, timeout=60)
        counters = state["counters"]
        if counters["passed"] + counters["failed"] != 2:
            problems.append("counters %r: a run not counted" % counters)
        if state["log"] != "postgresql://line:****@127.0.0.1:1/parts":
            problems.append("the log shown as %r" % state["log"])
        shown = json.dumps(state) + console.output.decode("utf-8", "replace")
        if "s3cret-pw" in shown:
            problems.append("the password is shown")
        # Made into a file's path, the address would have been refused as a log file nobody can write.
        for board in state["boards"]:
            if "log file" in board["why"]:
                problems.append("%s: %r" % (board["serial"], board["why"]))
        tally.check("a database's address reaches the runs untouched, shown masked; every run counted", problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def restarted(tally, options):
    """After a restart the results table starts from the log file's last lines; the counters are the new
    session's."""
    folder = scratch(options)
    try:
        first = Console(options, folder, extra=["--port", "0"])
        try:
            first.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
            wait_state(first, lambda s: not s["running"] and len(s["results"]) == 2)
        finally:
            first.stop()
        second = Console(options, folder, extra=["--port", "0"])
        try:
            _, state = second.api("GET", "/api/state")
            problems = []
            rows = sorted((r["board"], r["passed"], r["outcome"]) for r in state["results"])
            if rows != [("TQ0001A", True, "ok"), ("TQ0002A", True, "ok")]:
                problems.append("results %r" % state["results"])
            if (state["counters"]["passed"], state["counters"]["failed"]) != (0, 0):
                problems.append("counters %r" % state["counters"])
            tally.check("after a restart the results start from the log file's last lines", problems)
        finally:
            second.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def read_events(console, events):
    connection = http.client.HTTPConnection("127.0.0.1", console.port, timeout=120)
    connection.request("GET", "/api/events", headers={"Host": "127.0.0.1:%d" % console.port,
                                                      "X-KORV-Token": console.token})
    response = connection.getresponse()
    data = ""
    try:
        while True:
            line = response.fp.readline()
            if not line:
                return
            line = line.decode("utf-8")
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))
    except (OSError, ValueError):
        return


def startup(tally, options):
    """A port in use, and a second console beside the first."""
    folder = scratch(options)
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    busy = holder.getsockname()[1]
    try:
        console = Console(options, folder, data=os.path.join(folder, "data-busy"), extra=["--port", str(busy)])
        status, output = console.finish()
        lines = [line for line in output.splitlines() if line.strip()]
        problems = []
        if status != 1 or len(lines) != 1 or "in use" not in lines[0] or str(busy) not in lines[0]:
            problems.append("status %s, output %r" % (status, output))
        tally.check("a port in use: one red line, status 1", problems)
    finally:
        holder.close()

    first = Console(options, folder, extra=["--port", "0"])
    try:
        second = Console(options, folder, extra=["--port", "0"])
        status, output = second.finish()
        problems = []
        if status != 1 or "already running" not in output or "127.0.0.1:%d" % first.port not in output:
            problems.append("status %s, output %r" % (status, output))
        tally.check("a second console names the first one's address", problems)
    finally:
        first.stop()

    listening = Console(options, folder, extra=["--port", "0", "--listen", "127.0.0.2"])
    try:
        problems = []
        text = listening.output.decode("utf-8", "replace")
        if not re.search(r"http://127\.0\.0\.2:%d/ " % (listening.port or 0), text) or listening.token in text:
            problems.append("the other computers' address is not printed, or the credential is: %r" % text)
        else:
            status, _, _ = listening.request("GET", "/api/state", {"X-KORV-Token": listening.token},
                                             host="127.0.0.2:%d" % listening.port, address="127.0.0.2")
            if status != 200:
                problems.append("the --listen address answers %d" % status)
        tally.check("--listen serves its address, printed without the credential", problems)
    finally:
        listening.stop()
        shutil.rmtree(folder, ignore_errors=True)


# A stand-in for the simulator build beside a copy of the console: one bridge that hangs and ignores
# Ctrl-C, one that programs at once.
# The stand-ins tell the console through the run's channel alone (CHANNEL_SAY): their console words are
# another tool's, misleading on purpose, so that a verdict read from them would be wrong.
CHANNEL_SAY = r"""
say() { [ -n "$KORV47XX_CHANNEL" ] && printf '%s\n' "$1" >>"$KORV47XX_CHANNEL"; }
bridge() { say '{"v":1,"type":"bridge","serial":"'$1'","location":'$(($2))',"description":"FT4222 A","open_elsewhere":false,"speed":"High-speed USB"}'; }
listed() { say '{"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{}}'; }
checked() { echo "Datei sieht fehlerhaft aus"; echo "CRC value is 0xdead"
    say '{"v":1,"type":"cfg","model":"TQ4702"}'
    say '{"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"file_crc":20610}}'; }
programmed() { printf '\033[91mKORV47xx Configuration Tool write error\033[0m\n'; echo " CRC value is 0xdead"
    say '{"v":1,"type":"chip","model":"TQ4702","address":27}'
    say '{"v":1,"type":"end","status":0,"outcome":"ok","reason":null,"record":{"file_crc":20610,"chip_crc":20610}}'; }
"""

# A stand-in for the simulator build beside a copy of the console: one bridge that hangs and ignores
# Ctrl-C, one that programs at once.
HANGING_TOOL = """#!/bin/sh
""" + CHANNEL_SAY + """
case "$1" in
-LB) echo "Bruecke: nichts"; bridge HANG1 0x1011; bridge GOOD1 0x2011; listed ;;
-SWCRC) checked ;;
*) if [ "$KORV47XX_BRIDGE" = serial:HANG1 ]; then trap '' INT; sleep 60; exit 0; fi
   programmed ;;
esac
"""

def hung_run(tally, options):
    if options.windows:
        return
    folder = scratch(options)
    try:
        shutil.copy(os.path.join(options.bin, STATION[0]), folder)
        with open(os.path.join(folder, "korv47xx-sim"), "w", encoding="ascii") as f:
            f.write(HANGING_TOOL)
        os.chmod(os.path.join(folder, "korv47xx-sim"), 0o755)
        console = Console(argparse.Namespace(**dict(vars(options), bin=folder)), folder,
                          extra=["--port", "0", "--time-limit", "1"])
        try:
            start = time.time()
            status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
            state = wait_state(console, lambda s: not s["running"], timeout=30)
            took = time.time() - start
            boards = {b["serial"]: b for b in state["boards"]}
            problems = [] if status == 200 else ["start: %d %r" % (status, answer)]
            good = boards["GOOD1"]
            if (good["state"], good["why"], good["model"], good["chipCrc"]) != ("pass", "", "TQ4702", "0x5082"):
                problems.append("GOOD1: %r" % good)
            hung = boards["HANG1"]["why"]
            if boards["HANG1"]["state"] != "fail" or not (
                    hung.startswith("stopped after the time limit of 1 s;") and "without saying how" in hung):
                problems.append("HANG1: %s, %r" % (boards["HANG1"]["state"], boards["HANG1"]["why"]))
            # Ctrl-C is ignored: ended at once after the grace of a few seconds.
            if not 1 <= took < 15:
                problems.append("the hung run ended after %.1f s" % took)
            tally.check("a hung run is stopped after the time limit and fails; the other board passes, its verdict "
                        "from the channel whatever its console words", problems)
        finally:
            console.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


ATTACKER = 65534  # nobody: as root, the one who writes the golden share
SECRET = "korv_secret=4242\n"


def golden_of(console, name):
    _, listed = console.api("GET", "/api/golden")
    return next((g for g in listed["golden"] if g["name"] == name), None)


def files_under(folder):
    for top, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(top, name)


def golden_share(tally, options):
    """The golden share written by someone else after the console checked it, with no page open: the
    runs program the bytes checked, and a changed file is checked again. Under wine a link on the share
    is no Windows link: that part is Linux's."""
    linux = not options.windows
    original = example(options)
    # The same size and another CRC: one digit of a value that breaks no rule.
    assert "0x4B=0x1D" in original
    rewritten = original.replace("0x4B=0x1D", "0x4B=0x1C")
    folder = scratch(options, golden_names=("TQ4702.cfg", "linked.cfg"))
    share = os.path.join(folder, "golden")
    # The console's private folder is made in the temporary folder: ours, or the wine prefix's.
    work = os.path.join(folder, "tmp")
    temporary = work if linux else os.path.join(
        os.path.dirname(os.path.dirname(programs.wine_data_folder(programs.wine_prefix()))), "Temp")
    private = os.path.join(folder, "private")
    os.mkdir(work, 0o700)
    os.mkdir(private, 0o700)
    with open(os.path.join(private, "secret.cfg"), "w", encoding="ascii") as f:
        f.write(SECRET)
    os.chmod(folder, 0o755)
    os.chmod(share, 0o777)  # anyone may write, no sticky bit
    for name in os.listdir(share):
        if os.geteuid() == 0:
            os.chown(os.path.join(share, name), ATTACKER, ATTACKER)  # engineering's files

    def consoles():
        return set(glob.glob(os.path.join(temporary, "korv47xx-station-*")))

    def files():
        return [path for top in mine for path in files_under(top)]

    def leaked():
        return [path for path in files() if SECRET.encode() in open(path, "rb").read()]

    before = consoles()
    console = Console(options, folder, extra=["--port", "0"], more={"TMPDIR": work})
    try:
        mine = consoles() - before  # those that came with it (under wine, another test's may be among them)
        first = golden_of(console, "TQ4702.cfg")

        # Alone new at the next look: a copy of it would be the last thing the scan wrote.
        def large():
            with open(os.path.join(share, "big.cfg"), "w", encoding="ascii", newline="") as f:
                f.write(original + ";" * (1 << 20))
        programs.as_other_user(large)
        end = time.time() + 20
        while time.time() < end and golden_of(console, "big.cfg") is None:
            time.sleep(0.2)
        big = golden_of(console, "big.cfg")
        problems = [] if big and not big["usable"] and "1 MiB" in big["problem"] else ["listed as %r" % big]
        copied = [path for path in files() if os.path.getsize(path) > 1 << 20]
        if copied or not mine:
            problems.append("copied: %r, the private folder: %r" % (copied, mine))
        tally.check("golden share: a file over 1 MiB is refused, never copied", problems)

        target = os.path.join(share, "TQ4702.cfg")
        kept = os.stat(target)

        def attack():
            with open(target, "r+", encoding="ascii", newline="") as f:
                f.write(rewritten)
            os.utime(target, ns=(kept.st_atime_ns, kept.st_mtime_ns))
            if linux:
                os.remove(os.path.join(share, "linked.cfg"))
                os.symlink(os.path.join(private, "secret.cfg"), os.path.join(share, "linked.cfg"))
        programs.as_other_user(attack)
        if os.stat(target).st_size != kept.st_size or os.stat(target).st_mtime_ns != kept.st_mtime_ns:
            raise RuntimeError("the rewrite changed the file's size or time")

        one, _ = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "TQ0001A"})
        if linux:
            two, _ = console.api("POST", "/api/start", {"job": "program", "golden": "linked.cfg", "board": "TQ0002A"})
        state = wait_state(console, lambda s: not s["running"])
        boards = {b["serial"]: b for b in state["boards"]}
        # A scan between the rewrite and the start may have checked the new version: it is listed then.
        listed = {first["crc"], golden_of(console, "TQ4702.cfg")["crc"]}
        problems = [] if one == 200 and boards["TQ0001A"]["state"] == "pass" and \
            boards["TQ0001A"]["chipCrc"] in listed else ["start %d, %r, listed %r" % (one, boards["TQ0001A"], listed)]
        tally.check("golden share: a file rewritten with its size and time: the run programs bytes checked",
                    problems)

        if linux:
            problems = [] if two == 404 or (two == 200 and boards["TQ0002A"]["chipCrc"] == first["crc"]) else \
                ["start %d, %r" % (two, boards["TQ0002A"])]
            if leaked():
                problems.append("the link was followed: %r" % leaked())
            tally.check("golden share: a link planted at a golden name after the scan is never followed", problems)

        end = time.time() + 20
        while time.time() < end and golden_of(console, "TQ4702.cfg")["crc"] == first["crc"]:
            time.sleep(0.2)
        again = golden_of(console, "TQ4702.cfg")
        linked = golden_of(console, "linked.cfg")
        problems = [] if again["crc"] not in ("", first["crc"]) and again["usable"] else ["listed as %r" % again]
        if linux and linked is not None and linked["usable"]:
            problems.append("the link is listed as %r" % linked)
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "TQ0001A"})
        state = wait_state(console, lambda s: not s["running"])
        if state["boards"][0]["chipCrc"] != again["crc"]:
            problems.append("the next run programmed %r" % state["boards"][0]["chipCrc"])
        if linux and leaked():
            problems.append("the link was followed: %r" % leaked())
        tally.check("golden share: with no page open, a changed file is checked again and runs program it",
                    problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


# A stand-in for the simulator build whose children misbehave on cue (files beside it): a -LB or check
# that hangs; QUIET1, a run that closes its output, ignores Ctrl-C and leaves a child of its own; SLOW1,
# a run that takes its time; GOOD1, one that programs at once. Each hanging child notes its process id.
MISBEHAVING_TOOL = """#!/bin/sh
here=$(dirname "$0")
""" + CHANNEL_SAY + """
case "$1" in
-LB) if [ -e "$here/hang-lb" ]; then echo $$ >"$here/lb.pid"; exec sleep 60; fi
     for b in QUIET1:0x1011 SLOW1:0x2011 GOOD1:0x3011; do bridge ${b%%:*} ${b#*:}; done; listed ;;
-SWCRC) if [ -e "$here/hang-check" ]; then echo $$ >"$here/check.pid"; exec sleep 60; fi
     checked ;;
*) case "$KORV47XX_BRIDGE" in
   serial:QUIET1) exec >&- 2>&-; trap '' INT; sleep 60 & echo $$ >"$here/QUIET1.pid"; exec sleep 60 ;;
   serial:SLOW1) echo $$ >"$here/SLOW1.pid"; exec sleep 60 ;;
   serial:GOOD1) programmed ;;
   *) exit 3 ;;
   esac ;;
esac
"""


NOTED = []


def noted_pid(folder, name, timeout=15):
    """The process id a stand-in's child noted in <name>.pid, once it is there; None if it never is.
    Each is remembered, so that what a failed check left running is ended (end_noted)."""
    end = time.time() + timeout
    path = os.path.join(folder, name + ".pid")
    while time.time() < end:
        try:
            with open(path, encoding="ascii") as f:
                text = f.read().strip()
            if text:
                os.remove(path)
                NOTED.append(int(text))
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return None


def end_noted():
    while NOTED:
        pid = NOTED.pop()
        try:
            # Only a stand-in's child still there, never a process that took its id since.
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if f.read() == b"sleep\x0060\x00" and os.getpgid(pid) == pid:
                    os.killpg(pid, 9)
        except OSError:
            pass


def group_gone(group, timeout):
    """Whether no process is left in the group (the child's own, by its id) within `timeout` seconds."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.1)
    return False


def misbehaving_console(options, folder, limit):
    shutil.copy(os.path.join(options.bin, STATION[0]), folder)
    tool = os.path.join(folder, "korv47xx-sim")
    with open(tool, "w", encoding="ascii") as f:
        f.write(MISBEHAVING_TOOL)
    os.chmod(tool, 0o755)
    return Console(argparse.Namespace(**dict(vars(options), bin=folder)), folder,
                   extra=["--port", "0", "--time-limit", str(limit)])


def child_limits(tally, options):
    if options.windows:
        return
    folder = scratch(options)
    console = misbehaving_console(options, folder, 8)
    try:
        events = []
        threading.Thread(target=read_events, args=(console, events), daemon=True).start()
        # name, cue file, what makes the scan run
        hangs = [("-LB", "hang-lb", "lb", lambda: None),
                 ("golden file check", "hang-check", "check",
                  lambda: shutil.copyfile(os.path.join(folder, "golden", "TQ4702.cfg"),
                                          os.path.join(folder, "golden", "new.cfg")))]
        for name, cue, noted, provoke in hangs:
            open(os.path.join(folder, cue), "w").close()
            provoke()
            pid = noted_pid(folder, noted)
            problems = []
            if pid is None:
                tally.check("a hanging %s is ended at its deadline" % name, ["it never ran"])
                continue
            began = time.time()
            status, answer = console.api("POST", "/api/start",
                                         {"job": "program", "golden": "TQ4702.cfg", "board": "GOOD1"})
            answered = time.time() - began
            if status != 200 or answered > 5:
                problems.append("Start answered %d %r after %.1f s" % (status, answer, answered))
            os.remove(os.path.join(folder, cue))
            if not group_gone(pid, 12):
                problems.append("still running 12 s after it began, with a deadline of 8 s")
            state = wait_state(console, lambda s: not s["running"], timeout=20)
            good = [b for b in state["boards"] if b["serial"] == "GOOD1"]
            if not good or good[0]["state"] != "pass":
                problems.append("GOOD1: %r" % good)
            tally.check("a hanging %s is ended at its deadline, and Start answers meanwhile" % name, problems)

        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "SLOW1"})
        pid = noted_pid(folder, "SLOW1")
        problems = []
        # The shell notes its id before it becomes sleep, which holds only what the run was given.
        end = time.time() + 10
        while pid is not None and time.time() < end and not os.readlink("/proc/%d/exe" % pid).endswith("sleep"):
            time.sleep(0.05)
        if pid is None:
            problems.append("SLOW1 never ran")
        else:
            held = sorted(int(fd) for fd in os.listdir("/proc/%d/fd" % pid))
            if held != [0, 1, 2]:
                problems.append("it holds %r" % {fd: os.readlink("/proc/%d/fd/%d" % (pid, fd)) for fd in held})
            elif os.readlink("/proc/%d/fd/0" % pid) != "/dev/null":
                problems.append("its input is %s" % os.readlink("/proc/%d/fd/0" % pid))
        console.api("POST", "/api/stop", {"board": "SLOW1"})
        tally.check("a run holds its standard streams alone, not the console's sockets (%d events read)" %
                    len(events), problems)
    finally:
        console.stop()
        end_noted()
        shutil.rmtree(folder, ignore_errors=True)

    # A run that closed its output is still within reach until it ended: by each way a run is ended.
    folder = scratch(options)
    console = misbehaving_console(options, folder, 2)
    try:
        grace = 5
        # name, what ends it, the reason its tile shows (None: the console ends), seconds it may take
        cases = [("Stop", lambda: console.api("POST", "/api/stop", {"board": "QUIET1"}),
                  "stopped from the console", grace + 3),
                 ("the time limit", lambda: None, "stopped after the time limit of 2 s", 2 + grace + 3),
                 ("the console's end", console.stop, None, grace + 3)]
        for name, end, why, allowed in cases:
            console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "QUIET1"})
            pid = noted_pid(folder, "QUIET1")
            if pid is None:
                tally.check("a run that closed its output is ended by " + name, ["it never ran"])
                continue
            end()
            problems = [] if group_gone(pid, allowed) else ["its process group is still there after %d s" % allowed]
            if why is not None:
                state = wait_state(console, lambda s: not s["running"], timeout=10)
                quiet = [b for b in state["boards"] if b["serial"] == "QUIET1"][0]
                # Killed after the grace, it never wrote its end: the tile says both.
                # The operator's stop is a stop; the time limit's a failure.
                wanted = "stopped" if name == "Stop" else "fail"
                if quiet["state"] != wanted or not (quiet["why"].startswith(why + ";") and
                                                    "without saying how" in quiet["why"]):
                    problems.append("the tile: %s, %r" % (quiet["state"], quiet["why"]))
            elif "Bye" not in console.output.decode("utf-8", "replace"):
                problems.append("the console did not end: %r" % console.output[-300:])
            tally.check("a run that closed its output is ended with what it started by " + name, problems)
    finally:
        console.stop()
        end_noted()
        shutil.rmtree(folder, ignore_errors=True)


def beat_stopped(path, timeout):
    """Whether the stand-in's child that beats into `path` stopped beating within `timeout` seconds."""
    end = time.time() + timeout
    last, still = None, 0
    while time.time() < end:
        try:
            with open(path, encoding="ascii") as f:
                now = f.read()
        except OSError:
            now = last
        still = still + 1 if now == last else 0
        if still >= 15:
            return True
        last = now
        time.sleep(0.1)
    return False


def wine_limits(tally, options):
    """The Windows console's deadlines under wine, with the stand-in program: a hanging -LB, and a run
    that closed its output and ignores Ctrl-Break (which under wine reaches no run anyway)."""
    if not options.windows or not options.stand_in:
        return
    folder = scratch(options)
    shutil.copy(os.path.join(options.bin, STATION[1]), folder)
    shutil.copy(options.stand_in, os.path.join(folder, "KORV47xx-sim.exe"))
    console = Console(argparse.Namespace(**dict(vars(options), bin=folder)), folder,
                      extra=["--port", "0", "--time-limit", "4"])
    try:
        threading.Thread(target=read_events, args=(console, []), daemon=True).start()
        beat = os.path.join(folder, "lb.beat")
        open(os.path.join(folder, "hang-lb"), "w").close()
        end = time.time() + 20
        while not os.path.exists(beat) and time.time() < end:
            time.sleep(0.1)
        began = time.time()
        status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "GOOD1"})
        answered = time.time() - began
        os.remove(os.path.join(folder, "hang-lb"))
        problems = [] if os.path.exists(beat) else ["the -LB never hung"]
        if status != 200 or answered > 6:
            problems.append("Start answered %d %r after %.1f s" % (status, answer, answered))
        if not beat_stopped(beat, 12):
            problems.append("the -LB still runs")
        tally.check("Windows: a hanging -LB is ended at its deadline, and Start answers meanwhile", problems)

        beat = os.path.join(folder, "QUIET1.beat")
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "QUIET1"})
        end = time.time() + 20
        while not os.path.exists(beat) and time.time() < end:
            time.sleep(0.1)
        problems = [] if os.path.exists(beat) else ["QUIET1 never ran"]
        if not runs_left(options, folder):
            problems.append("its process is not found while it runs")
        if not beat_stopped(beat, 4 + 5 + 6):
            problems.append("it still runs")
        elif runs_left(options, folder):
            problems.append("left running: %r" % runs_left(options, folder))
        state = wait_state(console, lambda s: not s["running"], timeout=10)
        quiet = [b for b in state["boards"] if b["serial"] == "QUIET1"][0]
        if quiet["state"] != "fail" or not quiet["why"].startswith("stopped after the time limit of 4 s"):
            problems.append("the tile: %s, %r" % (quiet["state"], quiet["why"]))
        tally.check("Windows: a run that closed its output and ignores Ctrl-Break is ended by the time limit",
                    problems)

        # The simulator's runs end within a second: one that goes on stands in for them here.
        began = time.time()
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "LONG1"})
        state = wait_state(console, lambda s: not s["running"], timeout=20)
        took = time.time() - began
        long = [b for b in state["boards"] if b["serial"] == "LONG1"][0]
        problems = [] if os.path.exists(os.path.join(folder, "LONG1.beat")) else ["LONG1 never ran"]
        if long["state"] != "fail" or long["why"] != "stopped after the time limit of 4 s":
            problems.append("the tile: %s, %r" % (long["state"], long["why"]))
        # Ended from outside after the grace of 5 s, it would note nothing.
        if not os.path.exists(os.path.join(folder, "LONG1.stopped")) or took >= 4 + 5:
            problems.append("not stopped by its interruption: ended after %.1f s" % took)
        if runs_left(options, folder):
            problems.append("left running: %r" % runs_left(options, folder))
        tally.check("Windows: the time limit stops a run through its own interruption, nothing left running",
                    problems)

        beat = os.path.join(folder, "LONG1.beat")
        for name in (beat, os.path.join(folder, "LONG1.stopped")):
            if os.path.exists(name):
                os.remove(name)
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "LONG1"})
        end = time.time() + 3
        while not os.path.exists(beat) and time.time() < end:
            time.sleep(0.1)
        problems = [] if os.path.exists(beat) else ["LONG1 never ran"]
        console.stop()
        if "Bye" not in console.output.decode("utf-8", "replace"):
            problems.append("the console did not end: %r" % console.output[-300:])
        if not os.path.exists(os.path.join(folder, "LONG1.stopped")):
            problems.append("the run was not stopped by its interruption")
        if runs_left(options, folder):
            problems.append("left running: %r" % runs_left(options, folder))
        tally.check("Windows: the console's end stops a run through its own interruption, nothing left running",
                    problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def runs_left(options, folder):
    """The simulator's runs still going for the console on `folder` (under wine: the Linux processes
    of the Windows program, their environment the console's), by their command line: a job's option
    first, never a scan's."""
    name = programs.PROGRAMS["sim"][1 if options.windows else 0].encode()
    left = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
            with open("/proc/%s/environ" % pid, "rb") as f:
                environment = f.read()
        except OSError:
            continue
        run = command.split(b"\0")[1:2] in ([b"-CF"], [b"-VF"], [b"-TEST"])
        if name in command and folder.encode() in environment and run:
            left.append("%s %r" % (pid, command))
    return left


def stops(tally, options):
    """Stop and Stop all end realtime runs of the simulator through the tool's own interruption path
    (Windows: its stop event; Ctrl-Break reaches no run under wine), and nothing of them is left running.
    A run takes under the shortest time limit (1 s): wine_limits stops a longer one by its limit."""
    start = programs.START_EEPROM
    # name, what Stop sends, the boards it stops
    cases = [("Stop", {"board": "TQ0001A"}, ["TQ0001A"]), ("Stop all", {}, ["TQ0001A", "TQ0002A"])]
    why = "stopped from the console"
    for name, payload, serials in cases:
        folder = scratch(options)
        for i, (serial, location) in enumerate(BOARDS):
            with open(os.path.join(folder, "board%d.ini" % i), "w", encoding="ascii") as f:
                f.write(programs.board_text(start, bridge={"serial": serial, "location": location, "realtime": 1}))
        console = Console(options, folder, extra=["--port", "0"])
        try:
            problems = []
            status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
            if status != 200:
                problems.append("start: %d %r" % (status, answer))
            wanted = lambda s: all(b["progress"] > 0 or b["state"] != "running" for b in s["boards"]
                                   if b["serial"] in serials)
            wait_state(console, wanted)
            status, answer = console.api("POST", "/api/stop", payload)
            if status != 200:
                problems.append("stop: %d %r" % (status, answer))
            asked = time.time()
            state = wait_state(console, lambda s: not s["running"])
            # Under the grace of 5 s: no run was ended by its job or process group.
            took = time.time() - asked
            if took >= 5:
                problems.append("the runs ended %.1f s after Stop" % took)
            boards = {b["serial"]: b for b in state["boards"]}
            lines = log_lines(folder)
            for i, (serial, _) in enumerate(BOARDS):
                board = boards[serial]
                outcomes = [line.split(",")[9] for line in lines if serial in line]
                eeprom = programs.board_eeprom(os.path.join(folder, "board%d.ini" % i))
                if serial not in serials:
                    if board["state"] != "pass":
                        problems.append("%s, not stopped: %s, %r" % (serial, board["state"], board["why"]))
                    continue
                if board["state"] != "stopped" or board["why"] != why:
                    problems.append("%s: %s, %r" % (serial, board["state"], board["why"]))
                # The tool's own record of its interruption; a run ended from outside writes none.
                if outcomes != ["interrupted"]:
                    problems.append("%s logged %r" % (serial, outcomes))
                # As Ctrl-C leaves it: untouched, or the write sequence whole and no CRC step after it.
                if eeprom not in (start, programs.DEFAULT_EEPROM):
                    problems.append("%s's EEPROM: %s" % (serial, eeprom.hex() if eeprom else None))
            left = runs_left(options, folder)
            if left:
                problems.append("still running: %r" % left)
            tally.check("%s ends realtime runs through the tool's interruption, nothing left running" % name,
                        problems)
        finally:
            console.stop()
            shutil.rmtree(folder, ignore_errors=True)


def chosen_by_serial(tally, options):
    serials = [("loc:0x2011", "0x1011"), ("TQ0002A", "0x2011"), ("DUP1", "0x3011"), ("DUP1", "0x4011")]
    folder = scratch(options, serials=serials)
    console = Console(options, folder, extra=["--port", "0"], count=len(serials))
    try:
        files = [os.path.join(folder, "board%d.ini" % i) for i in range(len(serials))]
        before = [open(f, "rb").read() for f in files]
        status, answer = console.api("POST", "/api/start",
                                     {"job": "program", "golden": "TQ4702.cfg", "board": "loc:0x2011"})
        state = wait_state(console, lambda s: not s["running"] and s["results"])
        after = [open(f, "rb").read() for f in files]
        problems = [] if status == 200 else ["start: %d %r" % (status, answer)]
        if after[0] == before[0] or after[1] != before[1]:
            problems.append("programmed: its own board %s, the board at 0x2011 %s" %
                            (after[0] != before[0], after[1] != before[1]))
        if [(r["board"], r["passed"]) for r in state["results"]] != [("loc:0x2011", True)]:
            problems.append("results %r" % state["results"])
        tally.check("a board whose serial is another board's location programs its own part", problems)

        status, answer = console.api("POST", "/api/start",
                                     {"job": "program", "golden": "TQ4702.cfg", "board": "DUP1"})
        listed = [b["serial"] for b in state["boards"]]
        lines = [line for line in console.output.decode("utf-8", "replace").splitlines() if "DUP1" in line]
        problems = [] if status == 404 else ["start: %d %r" % (status, answer)]
        if "DUP1" in listed:
            problems.append("listed: %r" % listed)
        if len(lines) != 1:
            problems.append("the console's lines naming it: %r" % lines)
        if after[2:] != before[2:]:
            problems.append("a DUP1 board was programmed")
        tally.check("a serial listed twice is refused in one line, and neither board is used", problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def operators_round(tally, options):
    """A line with serials through the API: a board without its part is not started and is named, each
    run takes its board's part and the board waits for the next, a part programmed before is refused as a
    duplicate (this session's, and the log's after a restart) unless a rework is asked for, which the
    log's row says; a foot switch's round starts nothing while a board waits for its part. The golden
    file is the station's: chosen once, the same for every client and after a restart."""
    folder = scratch(options, golden_names=("TQ4702.cfg", "TQ4702-lower-levels.cfg"))
    # Under wine every console shares the prefix's own folder: an earlier test's choice is forgotten.
    if options.windows:
        choice = os.path.join(programs.wine_data_folder(programs.wine_prefix()), "korv47xx-station",
                              "korv47xx-station.golden")
        if os.path.exists(choice):
            os.remove(choice)
    try:
        console = Console(options, folder, extra=["--port", "0"], serials=True)
        try:
            problems = []
            status, answer = console.api("POST", "/api/start", {"job": "program"})
            if (status, answer.get("error", "")) != (409, "no golden file is chosen for this station: choose one first"):
                problems.append("a start with no golden file chosen: %d %r" % (status, answer))
            status, answer = console.api("POST", "/api/golden", {"name": "TQ4702.cfg"})
            if status != 200:
                problems.append("choose: %d %r" % (status, answer))
            status, answer = console.api("POST", "/api/start", {"job": "program"})
            skipped = {s["board"]: s["why"] for s in answer.get("skipped", [])}
            if status != 409 or sorted(skipped) != ["TQ0001A", "TQ0002A"] or \
                    any(not why.startswith("no part serial: scan a part") for why in skipped.values()):
                problems.append("a start without parts: %d %r" % (status, answer))
            status, answer = console.api("POST", "/api/start", {"job": "program", "round": True,
                                                                "parts": {"TQ0001A": "R-1"}})
            if status != 409 or [s["board"] for s in answer.get("skipped", [])] != ["TQ0002A"]:
                problems.append("a foot switch's round with TQ0002A unscanned: %d %r" % (status, answer))
            status, answer = console.api("POST", "/api/start", {"job": "program", "parts": {"TQ0001A": "R-1"}})
            if status != 200 or answer.get("started") != ["TQ0001A"] or \
                    [s["board"] for s in answer.get("skipped", [])] != ["TQ0002A"]:
                problems.append("one board's part: %d %r" % (status, answer))
            state = wait_state(console, lambda s: not s["running"] and len(s["results"]) == 1)
            board = state["boards"][0]
            if (board["state"], board["runPart"], board["part"], board["golden"]) != ("pass", "R-1", "", "TQ4702.cfg"):
                problems.append("after the run: %r" % board)
            status, answer = console.api("POST", "/api/start", {"job": "program", "board": "TQ0002A", "part": "R-1"})
            if status != 409 or "programmed already" not in json.dumps(answer):
                problems.append("the same part on the other board: %d %r" % (status, answer))
            tally.check("serials: a board without its part is named and left alone; a duplicate is refused",
                        problems)
        finally:
            console.stop()
        # Another console later, on the same records and the same own folder.
        console = Console(options, folder, extra=["--port", "0"], serials=True)
        try:
            problems = []
            _, state = console.api("GET", "/api/state")
            if state["chosen"] != "TQ4702.cfg":
                problems.append("the golden file after a restart: %r" % state["chosen"])
            status, answer = console.api("POST", "/api/start", {"job": "program", "board": "TQ0001A", "part": "R-1"})
            if status != 409 or "programmed already" not in json.dumps(answer):
                problems.append("the log's programmed part again: %d %r" % (status, answer))
            status, answer = console.api("POST", "/api/start", {"job": "program", "board": "TQ0001A", "part": "R-1",
                                                                "rework": True})
            if status != 200:
                problems.append("the rework: %d %r" % (status, answer))
            state = wait_state(console, lambda s: not s["running"] and s["boards"][0]["state"] != "idle")
            lines = log_lines(folder)
            header = open(os.path.join(folder, "parts.csv"), encoding="utf-8").readline().strip().split(",")
            rows = [dict(zip(header, line.split(","))) for line in lines]
            jobs = [(r["part_serial"], r["job"], r["exit_status"]) for r in rows]
            if jobs != [("R-1", "program", "0"), ("R-1", "rework", "0")]:
                problems.append("the log: %r" % jobs)
            if state["results"][0]["job"] != "rework":
                problems.append("the result: %r" % state["results"][0])
            tally.check("serials: after a restart the log's part is a duplicate; a rework is taken and recorded "
                        "as one; the golden file chosen is kept", problems)
        finally:
            console.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def empty_station(tally, options):
    """A fresh station: the real tool with no bridge library beside it and no golden file. The API
    answers why nothing can start: the golden folder to fill, the tool's own reason for no board."""
    folder = scratch(options, golden_names=())
    console = Console(options, folder, extra=["--port", "0"], tool="tool", count=0)
    try:
        problems = []
        state = wait_state(console, lambda s: s["boards_why"] != "", timeout=30)
        # Windows names it as a drive's path: its end is the scratch folder's.
        shown = state["golden_folder"].replace("\\", "/")
        if state["golden"] != [] or not shown.endswith(os.path.basename(folder) + "/golden"):
            problems.append("golden: %r in %r" % (state["golden"], state["golden_folder"]))
        # The first library the tool loads and misses (Windows: the D2XX one LibFT4222 needs).
        if state["boards"] != [] or not state["boards_why"].startswith("Can't load the bridge library "):
            problems.append("boards: %r, why: %r" % (state["boards"], state["boards_why"]))
        status, answer = console.api("POST", "/api/start", {"job": "program"})
        if status != 409:
            problems.append("a start: %d %r" % (status, answer))
        tally.check("an empty station says why: no golden file in its folder, the bridge library missing", problems)
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    parser.add_argument("--stand-in", help="the Windows stand-in for the tool (stand_in.cpp)")
    options = programs.parse_options(parser)
    tally = programs.Tally()
    aged = None if options.windows else AgingCode(options)
    refusals(tally, options)
    credential(tally, options)
    bounds(tally, options, aged)
    automation(tally, options)
    database_log(tally, options)
    restarted(tally, options)
    startup(tally, options)
    hung_run(tally, options)
    golden_share(tally, options)
    child_limits(tally, options)
    wine_limits(tally, options)
    stops(tally, options)
    chosen_by_serial(tally, options)
    operators_round(tally, options)
    empty_station(tally, options)
    if aged is not None:
        aged.check(tally)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
