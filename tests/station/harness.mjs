// What the station's browser tests share: scratch boards, the console started on them, and Debian's
// chromium driven by playwright-core.
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export function options(argv, required = ["bin", "source", "modules", "screenshots"]) {
  const named = {};
  for (let i = 2; i < argv.length; i += 2) named[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const key of required) {
    if (!named[key]) throw new Error("--" + key + " is missing");
  }
  for (const key of required) named[key] = path.resolve(named[key]);
  return named;
}

export function boardText(serial, location, more = "") {
  return `[bridge]\nserial = ${serial}\nlocation = ${location}\n${more}`;
}

// A scratch folder: golden files, the boards' files, the per-user data folder and the log.
export function scratch(source, boards) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korv-station-page-"));
  fs.mkdirSync(path.join(folder, "golden"));
  fs.mkdirSync(path.join(folder, "data"));
  fs.copyFileSync(path.join(source, "examples", "TQ4702.cfg"), path.join(folder, "golden", "TQ4702.cfg"));
  const files = boards.map((b, i) => {
    const file = path.join(folder, `board${i + 1}.ini`);
    fs.writeFileSync(file, boardText(b.serial, b.location, b.more || ""));
    return file;
  });
  return { folder, files, log: path.join(folder, "parts.csv") };
}

// Starts the console with --sim on the scratch boards; resolves once it printed its address.
export function startConsole(bin, place, extra = [], more = {}) {
  const env = { ...process.env, KORV47XX_SIM_BOARD: place.files.join(":"), XDG_DATA_HOME: path.join(place.folder, "data"),
                KORV47XX_LOG: place.log, NO_COLOR: "1", ...more };
  delete env.KORV47XX_BRIDGE;
  const child = spawn(path.join(bin, "korv47xx-station"),
                      ["--golden", path.join(place.folder, "golden"), "--sim", "--no-browser", "--port", "0", ...extra],
                      { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let started = false;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the console printed no address: " + output)), 20000);
    const take = (data) => {
      output += data;
      const found = output.match(/The station's page: (http:\/\/127\.0\.0\.1:(\d+)\/)/);
      if (found && !started) {
        started = true;
        clearTimeout(timer);
        // The browser opens the console's start file, as the console's own opening does.
        const own = path.join(place.folder, "data", "korv47xx-station");
        resolve({ child, base: found[1], port: Number(found[2]), own,
                  startFile: path.join(own, "korv47xx-station-start.html"),
                  token: fs.readFileSync(path.join(own, "korv47xx-station.token"), "ascii").trim(),
                  output: () => output });
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.on("exit", (status) => reject(new Error("the console ended with " + status + ": " + output)));
  });
}

// Ends the console as Ctrl-C would and waits for it.
export function stopConsole(station) {
  return new Promise((resolve) => {
    if (station.child.exitCode !== null) return resolve(station.child.exitCode);
    const timer = setTimeout(() => station.child.kill("SIGKILL"), 15000);
    station.child.once("exit", (status) => { clearTimeout(timer); resolve(status); });
    station.child.kill("SIGINT");
  });
}

// `profile`: a browser of its own (another PC's, a restarted one's). The station's clock: `timezoneId`.
export async function launchBrowser(modules, folder, profile = "profile", timezoneId = undefined) {
  const require = createRequire(path.join(path.resolve(modules), "node_modules", "index.js"));
  const { chromium } = require("playwright-core");
  return chromium.launchPersistentContext(path.join(folder, profile), {
    locale: "en-US",
    timezoneId,
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport: { width: 1400, height: 1000 },
  });
}

// Holds a board as another program's run would: the lock on its file that every run takes.
// A group of its own: the lock goes with flock and the sleep that inherited it (release()).
export function holdBoard(boardFile) {
  const holder = spawn("flock", ["--exclusive", "--nonblock", boardFile + ".lock", "sleep", "600"],
                       { stdio: "ignore", detached: true });
  holder.release = () => { try { process.kill(-holder.pid, "SIGKILL"); } catch { /* gone already */ } };
  return holder;
}

export function simRun(bin, boardFile, args, folder) {
  return spawnSync(path.join(bin, "korv47xx-sim"), args, {
    cwd: folder, encoding: "utf8", input: "",
    env: { ...process.env, KORV47XX_SIM_BOARD: boardFile, XDG_DATA_HOME: path.join(folder, "data"), NO_COLOR: "1" },
  });
}

// Checks by name; prints "ok"/"FAIL" lines and the count line the other runners print.
export class Tally {
  constructor() { this.passed = 0; this.failed = 0; }
  async check(name, body) {
    try {
      await body();
      this.passed += 1;
      console.log("ok   " + name);
    } catch (error) {
      this.failed += 1;
      console.log("FAIL " + name + "\n    " + String(error && error.stack || error).split("\n").slice(0, 6).join("\n    "));
    }
  }
  summary() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    return this.failed || !this.passed ? 1 : 0;
  }
}

export function expect(condition, what) {
  if (!condition) throw new Error(what);
}

// Waits until `probe` answers true; otherwise fails naming `what` and the last answer.
export async function until(probe, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last === true) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(what + " (last seen: " + JSON.stringify(last) + ")");
}
