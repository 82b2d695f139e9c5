#!/usr/bin/env node
// The station consoles in Debian's chromium with the line's records in a real PostgreSQL server
// (pg_line.py): the rows of each round with the station, the part, the job and a failure's reason; the
// server stopped during a round and started again (every run once, the banner while the database is
// away); three consoles on one server, each with its own station, on a table an earlier release made; a
// console restarted shows its own station's last rows, and starts soon with an empty table on a server
// that does not answer.
// node line_test.mjs --bin DIR --source DIR --modules DIR --python PYTHON --work DIR
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";
import { expect, launchBrowser, options, scratch, startConsole, stopConsole, Tally, until } from "./harness.mjs";

const opts = options(process.argv, ["bin", "source", "modules", "python", "work"]);
const tally = new Tally();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const here = path.dirname(fileURLToPath(import.meta.url));

// The server, through its Python helper; it ends the server when our end of its stdin closes.
async function startLine() {
  fs.mkdirSync(opts.work, { recursive: true });
  const child = spawn(opts.python, [path.join(here, "pg_line.py"), opts.work], { stdio: ["pipe", "pipe", "inherit"] });
  const answers = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const value = JSON.parse(line);
    if (waiting.length) waiting.shift()(value);
    else answers.push(value);
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const next = () => Promise.race([
    new Promise((resolve) => (answers.length ? resolve(answers.shift()) : waiting.push(resolve))),
    exited.then((status) => { throw new Error("the server's helper ended with " + status); }),
    sleep(120000).then(() => { throw new Error("the server's helper did not answer"); }),
  ]);
  const line = {
    async ask(command) {
      child.stdin.write(command + "\n");
      const answer = await next();
      if (answer.error) throw new Error(command + ": " + answer.error);
      return answer.rows;
    },
    async end() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGINT"), 90000);
      await exited;
      clearTimeout(timer);
    },
  };
  try {
    line.uri = (await next()).uri;
  } catch (error) {
    await line.end();
    throw error;
  }
  return line;
}

const tile = (page, serial) => page.getByRole("region", { name: serial, exact: true });
const banner = (page) => page.locator("#records-kept");

// Opens a console's page in a tab of the browser, as the console's own opening does.
async function openPage(browser, station) {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(station.startFile).href);
  await page.waitForURL(station.base + "**");
  // The station's golden file, chosen once.
  await until(async () => (await page.locator("#golden option").allTextContents()).includes("TQ4702.cfg") || "options", "the golden files");
  await page.locator("#golden").selectOption("TQ4702.cfg");
  await until(async () => (await page.locator("#golden-details").textContent()).startsWith("Programs TQ4702.cfg") || "no choice", "the choice");
  return page;
}

// A round as the operator does it: each board's part scanned into its field (Enter goes on to the next),
// then Enter on Program all. `parts`: serial -> part.
async function scanAndStart(page, parts) {
  const serials = Object.keys(parts);
  await until(async () => (await page.locator("input.part").count()) === serials.length || "fields", "the boards' fields", 30000);
  const order = await page.locator("input.part").evaluateAll((f) => f.map((x) => x.getAttribute("aria-label")));
  await page.locator("input.part").first().focus();
  for (const label of order) {
    const serial = label.replace("Part serial for ", "");
    expect((await page.evaluate(() => document.activeElement.getAttribute("aria-label"))) === label, "the focus before " + serial);
    await page.keyboard.type(parts[serial]);
    await page.keyboard.press("Enter");
  }
  const focused = await page.evaluate(() => document.activeElement.textContent);
  expect(focused === "Program all", "after the last part the focus is on " + focused);
  await page.keyboard.press("Enter");
}

async function round(page, parts) {
  await scanAndStart(page, parts);
  await roundEnded(page, parts);
}

// The results table's parts, and one result's row as text.
const resultParts = (page) => page.locator("#results tbody tr td:nth-child(3)").allTextContents();
async function resultOf(page, part) {
  const rows = await page.locator("#results tbody tr").evaluateAll((r) => r.map((x) => Array.from(x.cells, (c) => c.textContent)));
  return rows.find((cells) => cells[2] === part) || [];
}

async function roundEnded(page, parts) {
  await until(async () => {
    const shown = await resultParts(page);
    const missing = Object.values(parts).filter((p) => !shown.includes(p));
    return (missing.length === 0 && (await page.locator("#stop-all").isDisabled())) || "waiting for " + missing;
  }, "the round's results", 60000);
}

const partsOf = (serials, name) => Object.fromEntries(serials.map((s) => [s, name + "-" + s]));
const quoted = (texts) => texts.map((t) => "'" + t.replace(/'/g, "''") + "'").join(",");

// The rows of these parts: part -> [{station, job, outcome, reason, bridge, run}].
async function rowsOf(line, parts) {
  const rows = await line.ask("sql SELECT part_serial, station, job, outcome, coalesce(reason, ''), bridge_serial, run_id " +
                              "FROM korv47xx_runs WHERE part_serial IN (" + quoted(parts) + ")");
  const found = {};
  for (const [part, station, job, outcome, reason, bridge, run] of rows) {
    (found[part] ||= []).push({ station, job, outcome, reason, bridge, run });
  }
  return found;
}

// Each part's one row, of this station and job, its bridge; the failing board's with the tile's reason.
async function checkRows(line, page, parts, stationName, failing = null, place = null) {
  const found = await rowsOf(line, Object.values(parts));
  for (const [serial, part] of Object.entries(parts)) {
    const rows = found[part] || [];
    expect(rows.length === 1, part + ": " + rows.length + " rows " + JSON.stringify(rows) + (place ? spoolNow(place) : ""));
    const row = rows[0];
    expect(row.station === stationName && row.job === "program" && row.bridge === serial, part + ": " + JSON.stringify(row));
    if (serial === failing) {
      // The tile says what to do, and the tool's own words as the detail: the row's reason.
      const why = await tile(page, serial).locator(".why").textContent();
      const detail = await tile(page, serial).locator(".detail").textContent();
      expect(row.outcome !== "ok" && why.length > 0 && row.reason === detail, part + ": " + JSON.stringify(row) + ", the tile: " + detail);
    } else {
      expect(row.outcome === "ok" && row.reason === "", part + ": " + JSON.stringify(row));
    }
  }
}

// What the station's spool holds, rows set aside included: what a missing row may have become.
function spoolNow(place) {
  const spool = path.join(place.folder, "data", "korv47xx-spool");
  const listed = [];
  for (const folder of [spool, path.join(spool, "rejected")]) {
    if (!fs.existsSync(folder)) continue;
    for (const name of fs.readdirSync(folder)) {
      const file = path.join(folder, name);
      if (fs.statSync(file).isFile()) listed.push(path.relative(spool, file) + ": " + fs.readFileSync(file, "utf8"));
    }
  }
  return "; the spool: " + (listed.length ? listed.join(" | ") : "empty");
}

function keptRows(place) {
  const spool = path.join(place.folder, "data", "korv47xx-spool");
  return fs.existsSync(spool) ? fs.readdirSync(spool).filter((n) => n.endsWith(".row")) : [];
}

async function bannerRows(page) {
  if (await banner(page).isHidden()) return null;
  const found = (await banner(page).textContent()).match(/^records kept on this PC: the line's database is away, (\d+) rows$/);
  return found ? Number(found[1]) : "text: " + (await banner(page).textContent());
}

// Consoles on scratch boards with their own stations, one browser tab each; all ended and removed after.
async function withConsoles(line, stations, body, uri = line.uri) {
  const started = [];
  let browser = null;
  try {
    for (const { name, boards } of stations) {
      const place = scratch(opts.source, boards);
      started.push({ name, place, serials: boards.map((b) => b.serial) });
      const began = Date.now();
      started.at(-1).console = await startConsole(opts.bin, place, [], { KORV47XX_LOG: uri, KORV47XX_STATION: name });
      started.at(-1).startMs = Date.now() - began;
    }
    browser = await launchBrowser(opts.modules, started[0].place.folder);
    for (const s of started) s.page = await openPage(browser, s.console);
    await body(started);
  } finally {
    if (browser) await browser.close();
    for (const s of started) {
      if (s.console) await stopConsole(s.console);
      fs.rmSync(s.place.folder, { recursive: true, force: true });
    }
  }
}

async function oneStation(line) {
  // The third board's chip stores one byte of the file with a bit wrong: its runs fail at the verify.
  const boards = [
    { serial: "TQ0001A", location: "0x1011", more: "realtime = 1\n" },
    { serial: "TQ0002A", location: "0x2011" },
    { serial: "TQ0003A", location: "0x3011", more: "[chip]\ncorrupt = 0x47\n" },
    { serial: "TQ0004A", location: "0x4011" },
  ];
  const failing = "TQ0003A";
  await withConsoles(line, [{ name: "line-A", boards }], async ([{ page, place, serials }]) => {
    const rounds = [];
    await tally.check("two rounds of Program all: a row each run with the station, the part, the job, a failure's reason", async () => {
      for (const name of ["R1", "R2"]) {
        rounds.push(partsOf(serials, name));
        await round(page, rounds.at(-1));
        await checkRows(line, page, rounds.at(-1), "line-A", failing);
      }
      expect(await banner(page).isHidden(), "the banner shows with the database there");
    });

    await tally.check("the server stopped during a round: the runs go on, the banner counts the rows kept on this PC", async () => {
      rounds.push(partsOf(serials, "R3"));
      const parts = rounds.at(-1);
      await page.locator("input.part").first().focus();
      for (const serial of serials) {
        await page.locator(`input[aria-label="Part serial for ${serial}"]`).fill(parts[serial]);
        await page.locator(`input[aria-label="Part serial for ${serial}"]`).press("Enter");
      }
      await page.getByRole("button", { name: "Program all", exact: true }).click();
      // The realtime board part-way through its writes.
      await until(async () => (await tile(page, "TQ0001A").locator("progress").evaluate((p) => p.value)) >= 20 ||
                              "not yet", "TQ0001A part-way", 15000);
      await line.ask("stop");
      await roundEnded(page, parts);
      // Runs that end together, read in any order: the banner has the count taken last, every kept row.
      const kept = keptRows(place).length;
      expect(kept >= 1, "kept: " + kept);
      await until(async () => (await bannerRows(page)) === kept || await bannerRows(page), "the banner with " + kept + " rows", 5000);
      // A whole round while it is away: the line keeps working, every row kept.
      rounds.push(partsOf(serials, "R4"));
      await round(page, rounds.at(-1));
      expect(keptRows(place).length === kept + 4, "kept: " + keptRows(place).length);
      for (const [serial, part] of Object.entries(rounds.at(-1))) {
        const cells = await resultOf(page, part);
        expect(cells[1] === serial && cells[3] === (serial === failing ? "FAIL" : "PASS"), part + ": " + cells);
      }
      // A run alone: the banner has every kept row.
      rounds.push({ TQ0002A: "R4b-TQ0002A" });
      await page.locator('input[aria-label="Part serial for TQ0002A"]').fill("R4b-TQ0002A");
      await page.locator('input[aria-label="Part serial for TQ0002A"]').press("Enter");
      await page.getByRole("button", { name: "Program TQ0002A", exact: true }).click();
      await roundEnded(page, rounds.at(-1));
      expect(keptRows(place).length === kept + 5, "kept: " + keptRows(place).length);
      await until(async () => (await bannerRows(page)) === kept + 5 || await bannerRows(page), "the banner with " + (kept + 5) + " rows", 5000);
    });

    await tally.check("the server started again: the next round inserts the kept rows, every run once, the banner gone", async () => {
      await line.ask("start");
      rounds.push(partsOf(serials, "R5"));
      await round(page, rounds.at(-1));
      await until(async () => (await bannerRows(page)) === null || await bannerRows(page), "the banner gone", 5000);
      expect(keptRows(place).length === 0, "still kept: " + keptRows(place));
      for (const parts of rounds) await checkRows(line, page, parts, "line-A", failing, place);
      const [[rows, runs]] = await line.ask("sql SELECT count(*), count(DISTINCT run_id) FROM korv47xx_runs WHERE station = 'line-A'");
      const runsMade = rounds.reduce((n, parts) => n + Object.keys(parts).length, 0);
      expect(rows === String(runsMade) && runs === rows, "rows " + rows + ", run ids " + runs + ", runs " + runsMade);
    });
  });
}

// The table as the release before the job and the reason made it, owned by the stations' role.
const EARLIER_TABLE = "run_id uuid PRIMARY KEY, time_utc timestamptz NOT NULL, station text, command_line text NOT NULL, " +
  "bridge_serial text, chip_model text, slave_address integer, cfg_file text, file_crc integer, chip_crc integer, " +
  "exit_status integer NOT NULL, outcome text NOT NULL, part_serial text";

async function threeStations(line) {
  await line.ask("sql DROP TABLE korv47xx_runs; CREATE TABLE korv47xx_runs (" + EARLIER_TABLE + "); " +
                 "ALTER TABLE korv47xx_runs OWNER TO station");
  const stations = ["line-B1", "line-B2", "line-B3"].map((name, n) => ({
    name,
    boards: [{ serial: `TQ${n + 1}001B`, location: "0x1011" }, { serial: `TQ${n + 1}002B`, location: "0x2011" }],
  }));
  await withConsoles(line, stations, async (consoles) => {
    await tally.check("three consoles on one server, on an earlier release's table: each round's rows carry their own station", async () => {
      for (const name of ["S1", "S2"]) {
        const rounds = consoles.map((c) => partsOf(c.serials, name + c.name.slice(-2)));
        // All three at work at once.
        for (const [i, c] of consoles.entries()) {
          await c.page.bringToFront();
          await scanAndStart(c.page, rounds[i]);
        }
        await Promise.all(consoles.map((c, i) => roundEnded(c.page, rounds[i])));
        for (const [i, c] of consoles.entries()) await checkRows(line, c.page, rounds[i], c.name);
      }
      const columns = (await line.ask("sql SELECT column_name FROM information_schema.columns WHERE table_name = 'korv47xx_runs'")).flat();
      expect(columns.includes("job") && columns.includes("reason"), "columns: " + columns);
    });
  });
}

// The results table's rows as text: [time, board, part, outcome, why].
const resultRows = (page) => page.locator("#results tbody tr").evaluateAll((r) => r.map((x) => Array.from(x.cells, (c) => c.textContent)));

async function restarted(line) {
  // More old rows of line-B2 than the table holds, older than every station's rounds.
  await line.ask("sql INSERT INTO korv47xx_runs (run_id, time_utc, station, command_line, bridge_serial, exit_status, " +
                 "outcome, part_serial, job) SELECT gen_random_uuid(), now() - interval '1 day' - g * interval '1 minute', " +
                 "'line-B2', 'korv47xx -CF TQ4702.cfg', 'TQ2001B', CASE WHEN g % 7 = 0 THEN 1 ELSE 0 END, " +
                 "CASE WHEN g % 7 = 0 THEN 'mismatch' ELSE 'ok' END, 'OLD-' || g, 'program' FROM generate_series(1, 80) g");
  const expected = await line.ask("sql SELECT bridge_serial, part_serial, exit_status FROM korv47xx_runs " +
                                  "WHERE station = 'line-B2' ORDER BY time_utc DESC LIMIT 50");
  const others = (await line.ask("sql SELECT part_serial FROM korv47xx_runs WHERE station <> 'line-B2'")).flat();
  const boards = [{ serial: "TQ2001B", location: "0x1011" }, { serial: "TQ2002B", location: "0x2011" }];
  await withConsoles(line, [{ name: "line-B2", boards }], async ([{ page }]) => {
    await tally.check("a console restarted shows its own station's last 50 runs from the database, newest first", async () => {
      expect(others.length > 0 && expected.length === 50, "rows: " + others.length + " others, " + expected.length);
      const rows = await resultRows(page);
      const shown = rows.map(([, board, part, outcome]) => [board, part, outcome].join(" "));
      const wanted = expected.map(([board, part, status]) => [board, part, status === "0" ? "PASS" : "FAIL"].join(" "));
      expect(JSON.stringify(shown) === JSON.stringify(wanted), "shown " + JSON.stringify(shown) + ", wanted " + JSON.stringify(wanted));
      // The page shows local time; a time it could not read would stay as given (UTC, ending in Z).
      expect(rows.every(([time]) => /\d/.test(time) && !/Z$/.test(time)), "times: " + rows.map((r) => r[0]));
    });
    await tally.check("a part the database records as programmed on this station is refused as a duplicate", async () => {
      // OLD-75 passed, older than the 50 runs the table shows.
      await page.getByLabel("Part serial for TQ2001B").focus();
      await page.keyboard.type("OLD-75");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Program TQ2001B", exact: true }).focus();
      await page.keyboard.press("Enter");
      await until(async () => (await page.locator("#message").textContent()).includes("OLD-75 was programmed already") ||
                              (await page.locator("#message").textContent()), "the duplicate refused");
      const runs = await line.ask("sql SELECT count(*) FROM korv47xx_runs WHERE part_serial = 'OLD-75'");
      expect(runs[0][0] === "1", "rows of OLD-75: " + runs[0][0]);
    });
  });
  // Accepts and never answers: a server gone quiet.
  const quiet = net.createServer(() => {});
  await new Promise((resolve) => quiet.listen(0, "127.0.0.1", resolve));
  const uri = "postgresql://station:secret@127.0.0.1:" + quiet.address().port + "/korv";
  try {
    await withConsoles(line, [{ name: "line-B2", boards }], async ([{ page, console: quietConsole, startMs }]) => {
      await tally.check("a server that does not answer holds the console's start a few seconds: an empty table, one line", async () => {
        expect(startMs < 8000, "started after " + startMs + " ms");
        const said = quietConsole.output().split("\n").filter((l) => l.includes("could not be read"));
        expect(said.length === 1 && said[0].includes("postgresql://station:****@") && !said[0].includes("secret"), "said: " + said);
        expect((await resultRows(page)).length === 0, "rows: " + JSON.stringify(await resultRows(page)));
      });
    }, uri);
  } finally {
    quiet.close();
  }
}

async function main() {
  const line = await startLine();
  try {
    await oneStation(line);
    await threeStations(line);
    await restarted(line);
  } finally {
    await line.end();
  }
}

await main();
process.exit(tally.summary());
