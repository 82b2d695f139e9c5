#!/usr/bin/env python3
"""The station console under load, on simulated boards (a benchmark to rerun, not a test):

1. Sixteen realtime boards programmed by one Program all against one board's -CF alone (the goal:
   within 1.2 times).
2. How soon an event reaches a page after a change (the goal: within 100 ms), idle and during the
   sixteen-board job.
3. The console's memory (VmRSS) over 500 jobs (the goal: flat).
4. Its processor time while idle, with no page open and with one page's event stream open (the goal:
   none).

Usage: scripts/bench-station.py [--bin build/release] [--jobs 500] [--idle 30]
The release build: cmake --preset release && cmake --build --preset release
"""
import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def board_files(folder, count, realtime):
    files = []
    for i in range(count):
        path = os.path.join(folder, "board%02d.ini" % i)
        with open(path, "w", encoding="ascii") as f:
            f.write("[bridge]\nserial = BENCH%02d\nlocation = 0x%x\nrealtime = %d\n" % (i, 0x1011 + i, realtime))
        files.append(path)
    return files


class Console:
    def __init__(self, binary, folder, boards):
        env = dict(os.environ, KORV47XX_SIM_BOARD=":".join(boards), XDG_DATA_HOME=os.path.join(folder, "data"),
                   KORV47XX_LOG=os.path.join(folder, "parts.csv"))
        os.makedirs(os.path.join(folder, "golden"), exist_ok=True)
        shutil.copyfile(os.path.join(REPOSITORY, "examples", "TQ4702.cfg"), os.path.join(folder, "golden", "TQ4702.cfg"))
        self.process = subprocess.Popen([os.path.join(binary, "korv47xx-station"), "--golden",
                                         os.path.join(folder, "golden"), "--sim", "--no-browser", "--no-serials", "--port", "0"],
                                        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            found = re.search(r"The station's page: http://127\.0\.0\.1:(\d+)/", line)
            if found:
                # The credential as a line's automation reads it.
                with open(os.path.join(folder, "data", "korv47xx-station", "korv47xx-station.token")) as f:
                    self.port, self.token = int(found.group(1)), f.read().strip()
                break
        threading.Thread(target=lambda: self.process.stdout.read(), daemon=True).start()
        self.events = []  # (arrival time, state)
        self.lock = threading.Condition()
        self.streaming = False

    def api(self, method, path, payload=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        headers = {"Host": "127.0.0.1:%d" % self.port, "X-KORV-Token": self.token}
        body = None
        if payload is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(payload)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = json.loads(response.read() or b"null")
        connection.close()
        return response.status, data

    def stream(self):
        """An open page: the event stream, each event noted with its arrival time."""
        self.streaming = True

        def read():
            connection = http.client.HTTPConnection("127.0.0.1", self.port)
            connection.request("GET", "/api/events", headers={"Host": "127.0.0.1:%d" % self.port,
                                                              "X-KORV-Token": self.token})
            response = connection.getresponse()
            while True:
                line = response.fp.readline()
                if not line:
                    return
                if line.startswith(b"data: "):
                    state = json.loads(line[6:])
                    with self.lock:
                        self.events.append((time.monotonic(), state))
                        self.lock.notify_all()

        threading.Thread(target=read, daemon=True).start()

    def wait_event(self, predicate, after, timeout=300):
        end = time.monotonic() + timeout
        with self.lock:
            while time.monotonic() < end:
                for arrived, state in self.events:
                    if arrived >= after and predicate(state):
                        return arrived, state
                self.lock.wait(0.5)
        raise TimeoutError("no such event")

    def cpu_seconds(self):
        """The console's own processor time, and that of its ended children (the -LB scans)."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / tick, (int(fields[13]) + int(fields[14])) / tick

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def stop(self):
        self.process.send_signal(2)
        self.process.wait(60)


def all_done(state):
    return all(b["state"] in ("pass", "fail") for b in state["boards"])


def one_board_cf(binary, folder, runs=5):
    os.makedirs(os.path.join(folder, "one"))
    board = board_files(os.path.join(folder, "one"), 1, 1)
    shutil.copyfile(os.path.join(REPOSITORY, "examples", "TQ4702.cfg"), os.path.join(folder, "one", "TQ4702.cfg"))
    env = dict(os.environ, KORV47XX_SIM_BOARD=board[0], XDG_DATA_HOME=os.path.join(folder, "one"))
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([os.path.join(binary, "korv47xx-sim"), "-CF", "TQ4702.cfg"], cwd=os.path.join(folder, "one"),
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def sixteen(binary, folder, alone):
    console = Console(binary, os.path.join(folder, "sixteen"), board_files(tempfile.mkdtemp(dir=folder), 16, 1))
    try:
        console.stream()
        time.sleep(0.5)
        ratios = []
        for _ in range(3):
            start = time.monotonic()
            status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
            assert status == 200 and len(answer["started"]) == 16, answer
            arrived, state = console.wait_event(all_done, start)
            assert all(b["state"] == "pass" for b in state["boards"]), [b["why"] for b in state["boards"]]
            ratios.append((arrived - start) / alone)
        # A change during a job: a part's serial set while sixteen runs write.
        console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
        latencies = event_delays(console, "LOAD", 0.03)
        while console.api("GET", "/api/state")[1]["running"]:
            time.sleep(0.1)
        return ratios, latencies
    finally:
        console.stop()


def event_delays(console, label, pause):
    """Milliseconds from a change (a part's serial set through the API) to its event at the page."""
    delays = []
    for i in range(20):
        part = "%s-%d" % (label, i)
        start = time.monotonic()
        console.api("POST", "/api/part", {"board": "BENCH00", "part": part})
        arrived, _ = console.wait_event(lambda s, p=part: s["boards"][0]["part"] == p, start)
        delays.append((arrived - start) * 1000)
        time.sleep(pause)
    return delays


def memory_and_idle(binary, folder, jobs, idle):
    console = Console(binary, os.path.join(folder, "memory"), board_files(tempfile.mkdtemp(dir=folder), 4, 0))
    try:
        idle_cpu_closed = measure_idle(console, idle)
        console.stream()
        time.sleep(3)
        idle_cpu_open = measure_idle(console, idle)
        latencies = event_delays(console, "IDLE", 0)
        samples = {}
        for job in range(1, jobs + 1):
            start = time.monotonic()
            status, answer = console.api("POST", "/api/start", {"job": "program", "golden": "TQ4702.cfg"})
            assert status == 200, answer
            console.wait_event(lambda s: all_done(s) and not s["running"], start)
            if job in (10, 50, 100, 200, 300, 400, jobs):
                samples[job] = console.rss_kib()
            with console.lock:
                console.events = console.events[-5:]
        return idle_cpu_closed, idle_cpu_open, latencies, samples
    finally:
        console.stop()


def measure_idle(console, seconds):
    own, children = console.cpu_seconds()
    time.sleep(seconds)
    own_after, children_after = console.cpu_seconds()
    return own_after - own, children_after - children


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(REPOSITORY, "build", "release"))
    parser.add_argument("--jobs", type=int, default=500)
    parser.add_argument("--idle", type=int, default=30)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="korv-bench-station-")
    try:
        alone = one_board_cf(options.bin, folder)
        print("one board's -CF alone (realtime): %.3f s (median of 5)" % alone)
        ratios, busy = sixteen(options.bin, folder, alone)
        print("16 realtime boards by one Program all: %s times one board's -CF" %
              ", ".join("%.2f" % r for r in ratios))
        print("event after a change, during the 16-board job: median %.1f ms, max %.1f ms" %
              (statistics.median(busy), max(busy)))
        closed, opened, quiet, samples = memory_and_idle(options.bin, folder, options.jobs, options.idle)
        print("event after a change, idle: median %.1f ms, max %.1f ms" % (statistics.median(quiet), max(quiet)))
        print("processor time idle over %d s (the console; its -LB scans): no page open %.2f s; %.2f s, "
              "one page open %.2f s; %.2f s" % ((options.idle,) + closed + opened))
        print("memory (VmRSS) over %d jobs on 4 boards: %s" %
              (options.jobs, ", ".join("after %d: %d KiB" % item for item in sorted(samples.items()))))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
