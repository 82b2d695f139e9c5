#!/usr/bin/env node
// The station console's page in Debian's chromium, on four simulated boards, by keyboard and scanner
// alone (a scan: a typed burst ended by Enter): two rounds whose records hold exactly the scanned serials,
// a scan with no field focused, a foot switch with a board unscanned, a duplicate and its rework, a failing
// board, a board in use, Stop (STOPPED, out of the yield), unplug and re-plug, a second browser (the same
// golden file), stations with no golden file and with no board, and texts from boards and files that
// must stay text. Asserts on the log's rows; saves the screenshots of each state.
// node page_test.mjs --bin DIR --source DIR --modules DIR --screenshots DIR
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { boardText, expect, holdBoard, launchBrowser, options, scratch, simRun, startConsole, stopConsole, Tally, until } from "./harness.mjs";

const opts = options(process.argv);
const tally = new Tally();

const tile = (page, serial) => page.getByRole("region", { name: serial, exact: true });
const word = (page, serial) => tile(page, serial).locator(".state").textContent();

async function tileWords(page, serials) {
  return Promise.all(serials.map((s) => word(page, s)));
}

async function waitWords(page, expected, ms) {
  const serials = Object.keys(expected);
  await until(async () => {
    const seen = await tileWords(page, serials);
    return seen.every((w, i) => w === expected[serials[i]]) || Object.fromEntries(serials.map((s, i) => [s, seen[i]]));
  }, "tiles " + JSON.stringify(expected), ms);
}

// Running and past its first line: the run takes Ctrl-C as its own by then (before, Ctrl-C ends a
// process that has not yet begun, and that keeps no record), which a loaded machine makes last.
async function waitBegun(page, serial) {
  await waitWords(page, { [serial]: "RUNNING" }, 5000);
  await until(async () => (await tile(page, serial).locator(".step").textContent()) !== "" || "no line yet",
              serial + " began", 10000);
}

async function counters(page) {
  return [await page.locator("#passed").textContent(), await page.locator("#failed").textContent(),
          await page.locator("#yield").textContent()];
}

function logLines(place) {
  if (!fs.existsSync(place.log)) return [];
  return fs.readFileSync(place.log, "utf8").split("\n").filter((l) => l && !l.startsWith("time_utc"));
}

// The log's rows by its header's names.
function logRows(place) {
  if (!fs.existsSync(place.log)) return [];
  const [head, ...lines] = fs.readFileSync(place.log, "utf8").split("\n").filter((l) => l);
  const names = head.split(",");
  return lines.map((l) => Object.fromEntries(l.split(",").map((v, i) => [names[i], v])));
}

const focusedLabel = (page) => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.id);

// A scanner: a burst of characters ended by Enter, wherever the focus is.
async function scan(page, text) {
  await page.keyboard.type(text, { delay: 5 });
  await page.keyboard.press("Enter");
}

// Scans each board's part where the page puts the focus: the first board waiting, then the next.
async function scanRound(page, parts) {
  for (const [serial, part] of Object.entries(parts)) {
    const focused = await focusedLabel(page);
    expect(focused === "Part serial for " + serial, "before scanning " + part + " the focus is on " + focused);
    await scan(page, part);
  }
}

const roundOf = (prefix, serials = inLocationOrder) => Object.fromEntries(serials.map((s) => [s, prefix + "-" + s]));

// Each board PASS with this round's part.
async function waitPassed(page, parts) {
  await until(async () => {
    const seen = await Promise.all(Object.keys(parts).map(async (s) => (await word(page, s)) + " " + (await tile(page, s).locator("dd").first().textContent())));
    return seen.every((text, i) => text === "PASS " + Object.values(parts)[i]) || seen;
  }, "the round passed", 30000);
}

async function waitRows(place, count, what) {
  await until(() => logRows(place).length >= count || logRows(place).length, what, 30000);
}

// Board files in one order, locations in another: the tiles follow the locations.
const boards = [
  { serial: "TQ0001A", location: "0x4011", more: "realtime = 1\n" },
  { serial: "TQ0002A", location: "0x1011" },
  { serial: "TQ0003A", location: "0x3011" },
  { serial: "TQ0004A", location: "0x2011" },
];
const inLocationOrder = ["TQ0002A", "TQ0004A", "TQ0003A", "TQ0001A"];
const shot = (page, name) => page.screenshot({ path: path.join(opts.screenshots, name), fullPage: true });
// A clock far from UTC: the page's times are the station's.
const stationZone = "Asia/Kathmandu";

async function openPage(browser, station) {
  const page = browser.pages()[0] || (await browser.newPage());
  await page.goto(pathToFileURL(station.startFile).href);
  await page.waitForURL(station.base + "**");
  return page;
}

// The console on the scratch boards and a browser on its page, for `body`; all ended and removed after.
async function withStation(place, body, extra = [], env = {}) {
  let station = null;
  let browser = null;
  try {
    station = await startConsole(opts.bin, place, extra, env);
    browser = await launchBrowser(opts.modules, place.folder, "profile", stationZone);
    const page = await openPage(browser, station);
    await body(station, page, browser);
  } finally {
    if (browser) await browser.close();
    if (station) await stopConsole(station);
    fs.rmSync(place.folder, { recursive: true, force: true });
  }
}

async function main() {
  fs.mkdirSync(opts.screenshots, { recursive: true });
  const place = scratch(opts.source, boards);
  // Listed first: the file a page once fell back to.
  fs.copyFileSync(path.join(opts.source, "examples", "TQ4702.cfg"), path.join(place.folder, "golden", "TQ4702-lower-levels.cfg"));
  const holders = [];
  try {
    await withStation(place, async (station, page, browser) => {
      await tally.check("the start file opens the page, which exchanges its code once for the credential and keeps it off the address bar, the history and the cookies", async () => {
        await page.getByRole("button", { name: "Program all", exact: true }).waitFor();
        await until(async () => (await page.locator("section.tile").count()) > 0 || "no tile", "the events with the credential");
        expect(page.url() === station.base, "the page is at " + page.url());
        const kept = await page.evaluate(() => sessionStorage.getItem("korv-credential"));
        expect(kept === station.token, "sessionStorage holds " + kept);
        // The tab's history, as the browser keeps it: no address holds the code or the credential.
        const cdp = await browser.newCDPSession(page);
        const { entries } = await cdp.send("Page.getNavigationHistory");
        const urls = entries.map((e) => e.url);
        expect(urls.every((u) => !/[0-9a-f]{32}/.test(u)) && urls.includes(station.base), "history: " + urls);
        const cookies = await browser.cookies();
        expect(cookies.length === 0, "cookies: " + JSON.stringify(cookies));
        // The code the start file held is used; the file holds a fresh one, good for this tab's reload too.
        await page.reload();
        await until(async () => (await page.locator("section.tile").count()) > 0 || "no tile", "the page after a reload");
        expect(await page.locator("#login").isHidden(), "the reloaded page asks for the credential");
      });

      await tally.check("one tile per board, in location order; with no golden file chosen nothing starts; the choice is shown large with its model and CRC", async () => {
        await until(async () => (await page.locator("section.tile").count()) === 4 || "tiles: " + (await page.locator("section.tile").count()), "four tiles");
        const names = await page.locator("section.tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
        expect(JSON.stringify(names) === JSON.stringify(inLocationOrder), "order " + names);
        await waitWords(page, Object.fromEntries(inLocationOrder.map((s) => [s, "IDLE"])));
        expect((await tile(page, "TQ0004A").textContent()).includes("0x2011"), "the location is not on the tile");
        await until(async () => (await page.locator("#golden-details").textContent()).includes("No golden file chosen") || "details", "no choice said");
        expect(await page.getByRole("button", { name: "Program all", exact: true }).isDisabled(), "Program all with no golden file");
        await shot(page, "station-no-choice.png");
        await page.locator("#golden").selectOption("TQ4702.cfg");
        await until(async () => (await page.locator("#golden-details").textContent()) === "Programs TQ4702.cfg · TQ4702 · CRC 0x5082" ||
                                (await page.locator("#golden-details").textContent()), "the choice shown");
        const size = await page.locator("#golden-details").evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
        expect(size >= 24, "the golden file's line is " + size + " px");
      });

      await tally.check("two rounds by scanner alone: the focus waits in the first board's field, each scan replaces the field, the records hold exactly the scanned serials", async () => {
        // A new page: the focus is in the first board waiting for a part, no Tab.
        await page.reload();
        await until(async () => (await focusedLabel(page)) === "Part serial for " + inLocationOrder[0] || (await focusedLabel(page)), "the focus at load");
        await shot(page, "station-idle.png");
        let rows = 0;
        for (const [name, prefix] of [["first", "P1"], ["second", "P2"]]) {
          const parts = roundOf(prefix);
          await scanRound(page, parts);
          expect((await focusedLabel(page)) === "program-all", name + " round: after the last part the focus is on " + (await focusedLabel(page)));
          await page.keyboard.press("Enter");
          if (name === "first") {
            // The realtime board, part-way through its writes; the tile shows the part being programmed.
            await until(async () => (await tile(page, "TQ0001A").locator("progress").evaluate((p) => p.value)) >= 20 ||
                                    (await word(page, "TQ0001A")), "TQ0001A part-way", 5000);
            expect((await tile(page, "TQ0001A").locator("dd").first().textContent()) === "P1-TQ0001A", "the running tile's part");
            expect((await tile(page, "TQ0001A").locator("input.part").inputValue()) === "", "the field still holds the part being programmed");
            await shot(page, "station-running.png");
          }
          await waitRows(place, rows + 4, name + " round's rows");
          await waitPassed(page, parts);
          const got = logRows(place).slice(rows).map((r) => r.bridge_serial + "=" + r.part_serial).sort();
          const wanted = Object.entries(parts).map(([s, p]) => s + "=" + p).sort();
          expect(JSON.stringify(got) === JSON.stringify(wanted), name + " round's records: " + got);
          expect(logRows(place).slice(rows).every((r) => r.outcome === "ok" && r.job === "program" && r.cfg_file === "TQ4702.cfg"),
                 "rows " + JSON.stringify(logRows(place).slice(rows)));
          rows += 4;
          // After the round the first board waits again, its field empty.
          await until(async () => (await focusedLabel(page)) === "Part serial for " + inLocationOrder[0] || (await focusedLabel(page)), "the focus after the round");
          for (const serial of inLocationOrder) {
            const text = await tile(page, serial).textContent();
            expect(text.includes(parts[serial]) && text.includes("TQ4702") && text.includes("0x5082"), serial + ": " + text);
          }
        }
        await shot(page, "station-pass.png");
        // The times are the station's: the log's UTC shown in its own zone.
        const last = logRows(place).at(-1);
        const row = page.locator("#results tbody tr", { hasText: last.part_serial }).first();
        const local = new Date(last.time_utc).toLocaleString("en-US", { timeZone: stationZone, dateStyle: "short", timeStyle: "medium" });
        const shown = await row.locator("td").first().textContent();
        expect(shown === local && !shown.includes(last.time_utc.slice(11, 16)), "the time shown: " + shown + ", the log's " + last.time_utc);
      });

      await tally.check("a scan with no field focused lands in the first waiting board; a foot switch with boards unscanned starts nothing and names them", async () => {
        await page.reload();
        await until(async () => (await page.locator("section.tile").count()) === 4 || "tiles", "tiles");
        await page.evaluate(() => document.activeElement.blur());
        const before = logRows(place).length;
        await scan(page, "P3-TQ0002A");
        await until(async () => (await tile(page, "TQ0002A").locator("input.part").inputValue()) === "P3-TQ0002A" ||
                                (await tile(page, "TQ0002A").locator("input.part").inputValue()), "the scan in TQ0002A's field");
        expect((await focusedLabel(page)) === "Part serial for TQ0004A", "then the focus is on " + (await focusedLabel(page)));
        await scanRound(page, { TQ0004A: "P3-TQ0004A", TQ0003A: "P3-TQ0003A" });
        // The foot switch, TQ0001A unscanned.
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press("Enter");
        await until(async () => (await page.locator("#message").textContent()).includes("TQ0001A: no part serial: scan a part") ||
                                (await page.locator("#message").textContent()), "the board named");
        expect((await tile(page, "TQ0001A").locator(".wait").textContent()) === "Scan a part", "TQ0001A's tile");
        await shot(page, "station-scan-a-part.png");
        await new Promise((r) => setTimeout(r, 1500));
        expect(logRows(place).length === before, "runs started: " + JSON.stringify(logRows(place).slice(before)));
        expect(await page.evaluate(() => !document.querySelector("section.tile.running")), "a board runs");
        // Its part scanned, the foot switch starts the round.
        expect((await focusedLabel(page)) === "Part serial for TQ0001A", "the focus is on " + (await focusedLabel(page)));
        await scan(page, "P3-TQ0001A");
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press("Enter");
        await waitRows(place, before + 4, "the round's rows");
        const got = logRows(place).slice(before).map((r) => r.bridge_serial + "=" + r.part_serial).sort();
        expect(JSON.stringify(got) === JSON.stringify(Object.entries(roundOf("P3")).map(([s, p]) => s + "=" + p).sort()), "records " + got);
        await waitPassed(page, roundOf("P3"));
      });

      await tally.check("the counters count what the log holds of this session", async () => {
        const seen = await counters(page);
        expect(JSON.stringify(seen) === JSON.stringify(["12", "0", "100 %"]), "counters " + seen);
      });

      await tally.check("a board whose 40th write fails shows FAIL with the operator's sentence and the tool's own line as detail", async () => {
        const clean = fs.readFileSync(place.files[2], "utf8");
        fs.appendFileSync(place.files[2], "[faults]\nwrite = 40\n");
        try {
        // The tool's line, from a run of its own on a copy of that board.
        fs.copyFileSync(place.files[2], path.join(place.folder, "copy.ini"));
        fs.copyFileSync(path.join(opts.source, "examples", "TQ4702.cfg"), path.join(place.folder, "TQ4702.cfg"));
        const alone = simRun(opts.bin, path.join(place.folder, "copy.ini"), ["-CF", "TQ4702.cfg"], place.folder);
        expect(alone.status === 1, "the run alone ended with " + alone.status);
        const before = logRows(place).length;
        await scanRound(page, roundOf("F"));
        await page.keyboard.press("Enter");
        await waitRows(place, before + 4, "the round's rows");
        await until(async () => JSON.stringify(await counters(page)) === JSON.stringify(["15", "1", "93.7 %"]) || (await counters(page)), "the counters");
        await waitWords(page, { TQ0001A: "PASS", TQ0002A: "PASS", TQ0003A: "FAIL", TQ0004A: "PASS" });
        const why = await tile(page, "TQ0003A").locator(".why").textContent();
        const detail = await tile(page, "TQ0003A").locator(".detail").textContent();
        // The last red line, on either stream: a write that stopped half-way says what the chip now holds.
        const lines = (alone.stdout + "\n" + alone.stderr).split("\n");
        expect(detail.length > 0 && lines.some((l) => l.trim() === detail), "detail: " + detail);
        expect(/Program/.test(why) && !lines.some((l) => l.trim() === why), "why: " + why);
        const failRow = page.locator("#results tbody tr", { hasText: "TQ0003A" }).first();
        expect((await failRow.textContent()).includes("FAIL") && (await failRow.textContent()).includes(why), "results row");
        await shot(page, "station-fail.png");
        } finally {
          // The chip's memory stays as the runs left it; the fault goes.
          fs.writeFileSync(place.files[2], fs.readFileSync(place.files[2], "utf8").replace("write = 40", "write = 0"));
        }
      });

      await tally.check("a board another run holds shows IN USE: the scans skip it and the foot switch leaves it alone", async () => {
        const holder = holdBoard(place.files[3]);
        holders.push(holder);
        await waitWords(page, { TQ0004A: "IN USE" }, 10000);
        const before = logRows(place).length;
        await page.getByLabel("Part serial for TQ0002A").focus();
        await scanRound(page, roundOf("U", ["TQ0002A", "TQ0003A", "TQ0001A"]));
        // A foot switch's Enter, with the focus on no control.
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press("Enter");
        await waitWords(page, { TQ0001A: "PASS", TQ0002A: "PASS", TQ0003A: "PASS", TQ0004A: "IN USE" });
        await waitRows(place, before + 3, "three rows");
        const rows = logRows(place).slice(before);
        expect(rows.length === 3 && !rows.some((r) => r.bridge_serial === "TQ0004A"), "runs: " + JSON.stringify(rows));
        holder.release();
        await waitWords(page, { TQ0004A: "PASS" }, 10000);
      });

      await tally.check("a part programmed before is refused as a duplicate; a rework asked for by keyboard is taken and recorded as one", async () => {
        const before = logRows(place).length;
        await page.getByLabel("Part serial for TQ0002A").focus();
        await scan(page, "P1-TQ0002A");
        await page.getByRole("button", { name: "Program TQ0002A", exact: true }).focus();
        await page.keyboard.press("Enter");
        await until(async () => (await page.locator("#message").textContent()).includes("P1-TQ0002A was programmed already") ||
                                (await page.locator("#message").textContent()), "the duplicate refused");
        await shot(page, "station-duplicate.png");
        expect(logRows(place).length === before, "a run started");
        // Scanned again into the field that holds it: replaced, never appended.
        await page.getByLabel("Part serial for TQ0002A").focus();
        await scan(page, "P1-TQ0002A");
        expect((await page.getByLabel("Part serial for TQ0002A").inputValue()) === "P1-TQ0002A",
               "the field holds " + (await page.getByLabel("Part serial for TQ0002A").inputValue()));
        await page.locator("#rework").focus();
        await page.keyboard.press("Space");
        expect(await page.locator("#rework").isChecked(), "the rework box");
        await page.getByRole("button", { name: "Program TQ0002A", exact: true }).focus();
        await page.keyboard.press("Enter");
        await waitRows(place, before + 1, "the rework's row");
        const row = logRows(place).at(-1);
        expect(row.part_serial === "P1-TQ0002A" && row.job === "rework" && row.outcome === "ok", "row " + JSON.stringify(row));
        await waitWords(page, { TQ0002A: "PASS" });
        expect((await tile(page, "TQ0002A").locator("dd").first().textContent()) === "P1-TQ0002A (rework)", "the tile's part");
        expect(!(await page.locator("#rework").isChecked()), "the rework box stays checked for the next part");
      });

      await tally.check("Stop ends a realtime run as Ctrl-C would: STOPPED in its own colour, the part not programmed, out of the yield", async () => {
        // A loaded machine may end the realtime run before Stop reaches it: then Stop is tried on another part.
        let seen;
        let part;
        for (let attempt = 1; ; attempt++) {
          seen = await counters(page);
          part = "S-" + attempt;
          await page.getByLabel("Part serial for TQ0001A").focus();
          await scan(page, part);
          await page.getByRole("button", { name: "Program TQ0001A", exact: true }).click();
          await waitBegun(page, "TQ0001A");
          await page.getByRole("button", { name: "Stop TQ0001A", exact: true }).click();
          await until(async () => ["STOPPED", "PASS"].includes(await word(page, "TQ0001A")) || (await word(page, "TQ0001A")),
                      "TQ0001A ended", 10000);
          if ((await word(page, "TQ0001A")) !== "PASS" || attempt === 3) break;
        }
        await waitWords(page, { TQ0001A: "STOPPED" }, 1000);
        const why = await tile(page, "TQ0001A").locator(".why").textContent();
        expect(why.includes("not programmed") && why.includes("Program"), "why: " + why);
        expect((await tile(page, "TQ0001A").locator("dd").first().textContent()) === part + " (not programmed)", "the tile's part");
        const colour = await tile(page, "TQ0001A").evaluate((t) => getComputedStyle(t).borderTopColor);
        expect(colour === "rgb(199, 125, 0)", "the stopped tile's colour " + colour);
        expect(JSON.stringify(await counters(page)) === JSON.stringify(seen), "counters " + (await counters(page)) + " were " + seen);
        const row = page.locator("#results tbody tr", { hasText: part }).first();
        expect((await row.textContent()).includes("STOPPED"), "results row " + (await row.textContent()));
        const last = logRows(place).at(-1);
        expect(last.bridge_serial === "TQ0001A" && last.part_serial === part && last.outcome === "interrupted", "the log's last row: " + JSON.stringify(last));
        await shot(page, "station-stopped.png");
      });

      await tally.check("unplugged, plugged in again or replaced: the tile follows within the scan interval, idle, no part, no old result", async () => {
        fs.writeFileSync(place.files[1], boardText("TQ0002A", "0x1011", "devices = none\n"));
        await waitWords(page, { TQ0002A: "UNPLUGGED" }, 6000);
        await shot(page, "station-unplugged.png");
        fs.writeFileSync(place.files[1], boardText("TQ0002A", "0x1011"));
        await waitWords(page, { TQ0002A: "IDLE" }, 6000);
        const facts = await tile(page, "TQ0002A").locator("dd").allTextContents();
        expect(facts.every((f) => f === "-"), "the tile after a re-plug: " + facts);
        expect((await tile(page, "TQ0002A").locator(".wait").textContent()) === "Scan a part", "the re-plugged tile");
        // Another board on that port.
        fs.writeFileSync(place.files[1], boardText("TQ0009A", "0x1011"));
        await waitWords(page, { TQ0009A: "IDLE" }, 6000);
        const names = await page.locator("section.tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
        expect(JSON.stringify(names) === JSON.stringify(["TQ0009A", "TQ0004A", "TQ0003A", "TQ0001A"]), "tiles " + names);
        await shot(page, "station-replugged.png");
      });

      await tally.check("a second browser (another PC's, a restarted one) shows the station's golden file, and its Program all writes that one", async () => {
        const other = await launchBrowser(opts.modules, place.folder, "second-profile", stationZone);
        try {
          const second = await openPage(other, station);
          await until(async () => (await second.locator("#golden-details").textContent()) === "Programs TQ4702.cfg · TQ4702 · CRC 0x5082" ||
                                  (await second.locator("#golden-details").textContent()), "the golden file in the second browser");
          expect((await second.locator("#golden").inputValue()) === "TQ4702.cfg", "its list shows " + (await second.locator("#golden").inputValue()));
          const before = logRows(place).length;
          await until(async () => (await focusedLabel(second)) === "Part serial for TQ0009A" || (await focusedLabel(second)), "the focus");
          await scanRound(second, roundOf("B2", ["TQ0009A", "TQ0004A", "TQ0003A", "TQ0001A"]));
          await second.keyboard.press("Enter");
          await waitRows(place, before + 4, "the second browser's round");
          const files = logRows(place).slice(before).map((r) => r.cfg_file);
          expect(files.every((f) => f === "TQ4702.cfg"), "files written: " + files);
          await waitWords(page, { TQ0009A: "PASS", TQ0004A: "PASS", TQ0003A: "PASS", TQ0001A: "PASS" });
        } finally {
          await other.close();
        }
      });

      await tally.check("Ctrl-C ends the runs the console started, then the console", async () => {
        await page.getByLabel("Part serial for TQ0001A").focus();
        await scan(page, "C-1");
        await page.getByRole("button", { name: "Program TQ0001A", exact: true }).click();
        await waitBegun(page, "TQ0001A");
        const status = await stopConsole(station);
        expect(status === 0, "the console ended with " + status);
        const last = logLines(place).pop();
        expect(last.includes("TQ0001A") && last.split(",")[9] === "interrupted", "the run was not interrupted: " + last);
        const left = fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
          try {
            return fs.readFileSync(`/proc/${p}/environ`, "utf8").includes(place.files[0]) &&
                   fs.readFileSync(`/proc/${p}/cmdline`, "utf8").includes("korv47xx");
          } catch { return false; }
        });
        expect(left.length === 0, "processes left: " + left);
      });
    });
  } finally {
    for (const holder of holders) holder.release();
  }
}

// Stations that cannot start anything say why: no golden file (the folder to put them in), no board (the
// tool's own reason); Program all is off.
async function emptyStations() {
  const noGolden = scratch(opts.source, [{ serial: "TQ0001A", location: "0x1011" }]);
  fs.rmSync(path.join(noGolden.folder, "golden", "TQ4702.cfg"));
  await withStation(noGolden, async (station, page) => {
    await tally.check("a console with no golden file names the folder they go in; Program all is off", async () => {
      const folder = path.join(noGolden.folder, "golden");
      await until(async () => (await page.locator("#problems").textContent()) === "No golden files: put the golden .cfg files in " + folder ||
                              (await page.locator("#problems").textContent()), "the folder named");
      await tile(page, "TQ0001A").waitFor();
      expect(await page.getByRole("button", { name: "Program all", exact: true }).isDisabled(), "Program all is on");
      await shot(page, "station-no-golden.png");
    });
  });
  // The simulator's bridge with no device on it: -LB lists none.
  const noBoard = scratch(opts.source, [{ serial: "TQ0001A", location: "0x1011", more: "devices = none\n" }]);
  await withStation(noBoard, async (station, page) => {
    await tally.check("a console with no board says so in the tool's words; Program all is off", async () => {
      await page.locator("#golden").selectOption("TQ4702.cfg");
      await until(async () => (await page.locator("#problems").textContent()).startsWith("No board: no FT4222 is attached to this computer") ||
                              (await page.locator("#problems").textContent()), "no board said");
      expect(await page.locator("section.tile").count() === 0, "tiles");
      expect(await page.getByRole("button", { name: "Program all", exact: true }).isDisabled(), "Program all is on");
      await shot(page, "station-no-board.png");
    });
  });
}

// Texts from a board and a file that a page would run as HTML stay text.
async function hostileTexts() {
  // A bridge's serial holds up to 15 characters.
  const serial = "<i>A<script>";
  const place = scratch(opts.source, [{ serial, location: "0x1011" }]);
  const golden = "<img src=x onerror=window.ran=2>.cfg";
  fs.copyFileSync(path.join(opts.source, "examples", "TQ4702.cfg"), path.join(place.folder, "golden", golden));
  await withStation(place, async (station, page) => {
    await tally.check("a serial and a golden file's name holding HTML show as text, and nothing of them runs (a line without serials)", async () => {
      await tile(page, serial).waitFor({ timeout: 10000 });
      expect((await tile(page, serial).locator(".serial").textContent()) === serial, "the serial is not shown as it is");
      await until(async () => (await page.locator("#golden option").allTextContents()).includes(golden) || "options", "the file's name");
      await page.locator("#golden").selectOption(golden);
      expect(await page.locator("#no-serials").isVisible(), "the page does not say the line has no serials");
      await until(async () => !(await page.getByRole("button", { name: "Program all", exact: true }).isDisabled()) || "off", "Program all");
      await page.getByRole("button", { name: "Program all", exact: true }).click();
      await waitWords(page, { [serial]: "PASS" });
      expect((await page.locator("#results tbody").textContent()).includes(serial), "the results row");
      expect(await page.evaluate(() => window.ran === undefined && document.querySelectorAll("script:not([src]), img, i").length === 0),
             "the page ran or holds the markup");
    });
  }, ["--no-serials"]);
}

await main();
await emptyStations();
await hostileTexts();
process.exit(tally.summary());
