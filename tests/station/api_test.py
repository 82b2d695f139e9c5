#!/usr/bin/env python3
"""The station console's API over plain HTTP, on simulated boards: what a station's own automation does
with the credential, and every request the console must refuse without running anything.

1. Requests without the credential, with a wrong one (one differing in its first character alone too),
   addressed to another host (DNS rebinding) or from another site's page (Origin, one whose port starts
   with the console's too), a CORS preflight, a form POST, the credential in a cookie or the address
   alone, a golden file's name with ../ or an absolute path: each refused, and no run starts, none is
   logged. A part's serial of 64 characters is taken, one of 65 refused.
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

Runs the native program, or the Windows one under wine (--platform windows --wrapper scripts/wine-run).
"""
import argparse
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

    def __init__(self, options, folder, data=None, extra=(), browser=False, more=None):
        self.options = options
        self.folder = folder
        separator = ";" if options.windows else ":"
        boards = separator.join(os.path.join(folder, "board%d.ini" % i) for i in range(len(BOARDS)))
        data = data or os.path.join(folder, "data")
        # The console's own folder: its address, credential and start file.
        self.own = os.path.join(programs.wine_data_folder(programs.wine_prefix()) if options.windows else data,
                                "korv47xx-station")
        env = programs.run_env(options, data, boards,
                               more=dict({"KORV47XX_LOG": os.path.join(folder, "parts.csv")}, **(more or {})))
        program = os.path.join(options.bin, STATION[1 if options.windows else 0])
        command = ([options.wrapper] if options.wrapper else []) + [
            program, "--golden", os.path.join(folder, "golden"), "--sim"] + ([] if browser else ["--no-browser"]) + \
            list(extra)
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


def scratch(options, serials=BOARDS, golden_names=("TQ4702.cfg",), realtime=()):
    folder = tempfile.mkdtemp(prefix="korv-station-api-")
    os.mkdir(os.path.join(folder, "golden"))
    os.mkdir(os.path.join(folder, "data"))
    for name in golden_names:
        shutil.copyfile(os.path.join(options.source, "examples", "TQ4702.cfg"), os.path.join(folder, "golden", name))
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
    folder = scratch(options)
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
            # issue 38: a comparison of the last character alone takes this one.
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
            # issue 38: an Origin compared by its start (or by the console's) is taken by these.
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
            # issue 38: the serial's limit is 64 characters, no fewer and no more.
            ("a part's serial of 65 characters", "POST", "/api/part", good_json,
             json.dumps({"board": "TQ0001A", "part": "S" * 65}), None, 400),
        ]
        for name, method, path, headers, body, host, expected in cases:
            status, answered, data = console.request(method, path, headers, body, host)
            problems = [] if status == expected else ["status %d, expected %d: %r" % (status, expected, data[:200])]
            if token.encode() in data or "Access-Control-Allow-Origin" in answered or "Set-Cookie" in answered:
                problems.append("the credential, a cookie or a CORS allowance was answered: %r" % answered)
            tally.check("refused: " + name, problems)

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


def bounds(tally, options):
    """Whatever arrives, without the credential or with it, the console stays answering and small."""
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

        time.sleep(max(0.0, old_code_read + 62 - time.time()))
        status, _, data = console.exchange(old_code)
        tally.check("a start code older than a minute is refused",
                    [] if status == 401 and b"older than a minute" in data else ["%d %r" % (status, data)])
    finally:
        console.stop()
        shutil.rmtree(folder, ignore_errors=True)


def automation(tally, options):
    """A station's own automation: the job through the API, then results, counters and events; Stop."""
    folder = scratch(options, realtime=("TQ0001A",))
    console = Console(options, folder, extra=["--port", "0"])
    try:
        events = []
        stream = threading.Thread(target=read_events, args=(console, events), daemon=True)
        stream.start()
        time.sleep(0.5)
        status, answer = console.api("POST", "/api/part", {"board": "TQ0002A", "part": "SN-42"})
        status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
        problems = [] if status == 200 and sorted(answer.get("started", [])) == ["TQ0001A", "TQ0002A"] else \
            ["start: %d %r" % (status, answer)]
        state = wait_state(console, lambda s: all(b["state"] in ("pass", "fail") for b in s["boards"]) and
                           len(s["results"]) == 2)
        if [b["state"] for b in state["boards"]] != ["pass", "pass"]:
            problems.append("boards %r" % state["boards"])
        if state["counters"] != {"passed": 2, "failed": 0, "yield": 100.0}:
            problems.append("counters %r" % state["counters"])
        parts = sorted((r["board"], r["part"]) for r in state["results"])
        if parts != [("TQ0001A", ""), ("TQ0002A", "SN-42")]:
            problems.append("results %r" % state["results"])
        if len(log_lines(folder)) != 2:
            problems.append("log %r" % log_lines(folder))
        seen = [e for e in events if any(b["state"] == "running" for b in e["boards"])]
        if not seen or not any(all(b["state"] == "pass" for b in e["boards"]) for e in events):
            problems.append("events: %d, none running or none with both passed" % len(events))
        tally.check("automation: Program all through the API, results, counters and events", problems)

        status, answer = console.api("POST", "/api/stop", {})
        tally.check("Stop with no run is refused", [] if status == 409 else ["%d %r" % (status, answer)])

        # Stop: the run ends through the tool's own interruption path, which logs it. Under wine a
        # program started from a pipe has no console, and Ctrl-Break travels only through one.
        if options.windows:
            return
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg", "board": "TQ0001A"})
        wait_state(console, lambda s: s["boards"][0]["progress"] > 0 or s["boards"][0]["state"] != "running")
        status, answer = console.api("POST", "/api/stop", {"board": "TQ0001A"})
        state = wait_state(console, lambda s: s["boards"][0]["state"] != "running")
        board = state["boards"][0]
        problems = [] if status == 200 else ["stop: %d %r" % (status, answer)]
        if board["state"] != "fail" or "stopped" not in board["why"]:
            problems.append("the board: %s, %r" % (board["state"], board["why"]))
        lines = log_lines(folder)
        # The outcome is the tenth field; a log started now has the part's serial after it.
        if len(lines) != 3 or lines[-1].split(",")[9:10] != ["interrupted"]:
            problems.append("the log: %r" % lines[-1:])
        tally.check("Stop during a realtime run ends it as Ctrl-C would: FAIL, logged as interrupted", problems)
    finally:
        console.stop()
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
HANGING_TOOL = """#!/bin/sh
case "$1" in
-LB) echo "Bridge 0: serial HANG1, location 0x1011, FT4222 A, closed, High-speed USB"
     echo "Bridge 1: serial GOOD1, location 0x2011, FT4222 A, closed, High-speed USB" ;;
-SWCRC) echo "CFG File for TQ4702 detected"; echo " Software CRC value is 0x5082" ;;
*) if [ "$KORV47XX_BRIDGE" = HANG1 ]; then trap '' INT; sleep 60; exit 0; fi
   echo "WRITE: 0x06 | Address 0x40"; echo " CRC value is 0x5082" ;;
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
            if boards["GOOD1"]["state"] != "pass":
                problems.append("GOOD1: %r" % boards["GOOD1"])
            if boards["HANG1"]["state"] != "fail" or boards["HANG1"]["why"] != "stopped after the time limit of 1 s":
                problems.append("HANG1: %s, %r" % (boards["HANG1"]["state"], boards["HANG1"]["why"]))
            # Ctrl-C is ignored: ended at once after the grace of a few seconds.
            if not 1 <= took < 15:
                problems.append("the hung run ended after %.1f s" % took)
            tally.check("a hung run is stopped after the time limit and fails; the other board passes", problems)
        finally:
            console.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    options = programs.parse_options(parser)
    tally = programs.Tally()
    refusals(tally, options)
    credential(tally, options)
    bounds(tally, options)
    automation(tally, options)
    startup(tally, options)
    hung_run(tally, options)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
