#!/usr/bin/env node
// The station console's page in Debian's chromium, on four simulated boards: the tiles, Program all,
// a failing board, a board in use, Stop, an unplugged board, the counters and results, the keyboard
// alone, and texts from boards and files that must stay text. Saves screenshots of the page.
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

// Board files in one order, locations in another: the tiles follow the locations.
const boards = [
  { serial: "TQ0001A", location: "0x4011", more: "realtime = 1\n" },
  { serial: "TQ0002A", location: "0x1011" },
  { serial: "TQ0003A", location: "0x3011" },
  { serial: "TQ0004A", location: "0x2011" },
];
const inLocationOrder = ["TQ0002A", "TQ0004A", "TQ0003A", "TQ0001A"];
const shot = (page, name) => page.screenshot({ path: path.join(opts.screenshots, name), fullPage: true });

// The console on the scratch boards and a browser on its page, for `body`; all ended and removed after.
async function withStation(place, body) {
  let station = null;
  let browser = null;
  try {
    station = await startConsole(opts.bin, place);
    browser = await launchBrowser(opts.modules, place.folder);
    const page = browser.pages()[0] || (await browser.newPage());
    await page.goto(pathToFileURL(station.startFile).href);
    await page.waitForURL(station.base + "**");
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

      await tally.check("one tile per board, in location order, each a region named by its serial", async () => {
        await until(async () => (await page.locator("section.tile").count()) === 4 || "tiles: " + (await page.locator("section.tile").count()), "four tiles");
        const names = await page.locator("section.tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
        expect(JSON.stringify(names) === JSON.stringify(inLocationOrder), "order " + names);
        await waitWords(page, Object.fromEntries(inLocationOrder.map((s) => [s, "IDLE"])));
        expect((await tile(page, "TQ0004A").textContent()).includes("0x2011"), "the location is not on the tile");
        await until(async () => (await page.locator("#golden-details").textContent()).includes("0x5082") || "no CRC", "the golden file's CRC");
        await shot(page, "station-idle.png");
      });

      await tally.check("keyboard alone: a scanner's codes fill each board's field, Enter is Program all, four PASS", async () => {
        // Tab from the top of the page to the first board's field.
        await page.locator("body").click({ position: { x: 5, y: 5 } });
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press("Tab");
          const focused = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
          if (focused === "Part serial for " + inLocationOrder[0]) break;
        }
        for (const serial of inLocationOrder) {
          const focused = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
          expect(focused === "Part serial for " + serial, "the focus is on " + focused);
          await page.keyboard.type("P-" + serial);
          await page.keyboard.press("Enter");
        }
        const focused = await page.evaluate(() => document.activeElement.textContent);
        expect(focused === "Program all", "after the last part the focus is on " + focused);
        const before = logLines(place).length;
        await page.keyboard.press("Enter");
        // The realtime board, part-way through its writes.
        await until(async () => (await tile(page, "TQ0001A").locator("progress").evaluate((p) => p.value)) >= 20 ||
                                (await word(page, "TQ0001A")), "TQ0001A part-way", 5000);
        await shot(page, "station-running.png");
        await waitWords(page, Object.fromEntries(inLocationOrder.map((s) => [s, "PASS"])));
        await shot(page, "station-pass.png");
        for (const serial of inLocationOrder) {
          const text = await tile(page, serial).textContent();
          expect(text.includes("P-" + serial) && text.includes("TQ4702") && text.includes("0x5082"), serial + ": " + text);
        }
        const lines = logLines(place).slice(before);
        expect(lines.length === 4, "the log has " + lines.length + " new lines");
        const header = fs.readFileSync(place.log, "utf8").split("\n")[0].split(",");
        const partColumn = header.findIndex((h) => h.startsWith("part"));
        for (const serial of inLocationOrder) {
          const line = lines.find((l) => l.split(",").includes(serial));
          // Exit status and outcome are the ninth and tenth fields; the part's serial is the last column.
          expect(line && line.split(",")[8] === "0" && line.split(",")[9] === "ok", "no ok line for " + serial + ": " + lines);
          expect(partColumn >= 0 && line.split(",")[partColumn] === "P-" + serial, "the log's part: " + line);
          const row = page.locator("#results tbody tr", { hasText: serial }).first();
          expect((await row.textContent()).includes("P-" + serial), "the results row of " + serial);
        }
      });

      await tally.check("the counters count what the log holds of this session", async () => {
        const seen = await counters(page);
        expect(JSON.stringify(seen) === JSON.stringify(["4", "0", "100 %"]), "counters " + seen);
      });

      await tally.check("a board whose 40th write fails shows FAIL with the tool's own line, the others PASS", async () => {
        const clean = fs.readFileSync(place.files[2], "utf8");
        fs.appendFileSync(place.files[2], "[faults]\nwrite = 40\n");
        try {
        // The tool's line, from a run of its own on a copy of that board.
        fs.copyFileSync(place.files[2], path.join(place.folder, "copy.ini"));
        fs.copyFileSync(path.join(opts.source, "examples", "TQ4702.cfg"), path.join(place.folder, "TQ4702.cfg"));
        const alone = simRun(opts.bin, path.join(place.folder, "copy.ini"), ["-CF", "TQ4702.cfg"], place.folder);
        expect(alone.status === 1, "the run alone ended with " + alone.status);
        await page.getByRole("button", { name: "Program all", exact: true }).click();
        await waitWords(page, { TQ0001A: "PASS", TQ0002A: "PASS", TQ0003A: "FAIL", TQ0004A: "PASS" });
        const why = await tile(page, "TQ0003A").locator(".why").textContent();
        // The last red line, on either stream: a write that stopped half-way says what the chip now holds.
        const lines = (alone.stdout + "\n" + alone.stderr).split("\n");
        expect(why.length > 0 && lines.some((l) => l.trim() === why), "why: " + why);
        const seen = await counters(page);
        expect(JSON.stringify(seen) === JSON.stringify(["7", "1", "87.5 %"]), "counters " + seen);
        const failRow = page.locator("#results tbody tr", { hasText: "TQ0003A" }).first();
        expect((await failRow.textContent()).includes("FAIL") && (await failRow.textContent()).includes(why), "results row");
        await shot(page, "station-fail.png");
        } finally {
          // The chip's memory stays as the runs left it; the fault goes.
          fs.writeFileSync(place.files[2], fs.readFileSync(place.files[2], "utf8").replace("write = 40", "write = 0"));
        }
      });

      await tally.check("a board another run holds shows IN USE and is left alone by Enter (Program all)", async () => {
        const holder = holdBoard(place.files[3]);
        holders.push(holder);
        await waitWords(page, { TQ0004A: "IN USE" }, 10000);
        const before = logLines(place).length;
        // A foot switch's Enter, with the focus on no control.
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press("Enter");
        await waitWords(page, { TQ0001A: "PASS", TQ0002A: "PASS", TQ0003A: "PASS", TQ0004A: "IN USE" });
        const lines = logLines(place).slice(before);
        expect(lines.length === 3 && !lines.some((l) => l.includes("TQ0004A")), "runs: " + lines);
        holder.release();
        await waitWords(page, { TQ0004A: "PASS" }, 10000);
      });

      await tally.check("Stop ends a realtime run as Ctrl-C would: FAIL, stopped", async () => {
        await page.getByRole("button", { name: "Program TQ0001A", exact: true }).click();
        await waitBegun(page, "TQ0001A");
        await page.getByRole("button", { name: "Stop TQ0001A", exact: true }).click();
        await waitWords(page, { TQ0001A: "FAIL" }, 10000);
        const why = await tile(page, "TQ0001A").locator(".why").textContent();
        expect(why.includes("stopped"), "why: " + why);
        const last = logLines(place).pop();
        expect(last.includes("TQ0001A") && last.split(",")[9] === "interrupted", "the log's last line: " + last);
      });

      await tally.check("a board gone between two jobs shows UNPLUGGED; the others run", async () => {
        fs.writeFileSync(place.files[1], boardText("TQ0002A", "0x1011", "devices = none\n"));
        await page.getByRole("button", { name: "Program all", exact: true }).click();
        await waitWords(page, { TQ0001A: "PASS", TQ0002A: "UNPLUGGED", TQ0003A: "PASS", TQ0004A: "PASS" });
        const names = await page.locator("section.tile").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("aria-label")));
        expect(JSON.stringify(names) === JSON.stringify(inLocationOrder), "the tile stays in its place: " + names);
      });

      await tally.check("Ctrl-C ends the runs the console started, then the console", async () => {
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

// Texts from a board and a file that a page would run as HTML stay text.
async function hostileTexts() {
  // A bridge's serial holds up to 15 characters.
  const serial = "<i>A<script>";
  const place = scratch(opts.source, [{ serial, location: "0x1011" }]);
  const golden = "<img src=x onerror=window.ran=2>.cfg";
  fs.copyFileSync(path.join(opts.source, "examples", "TQ4702.cfg"), path.join(place.folder, "golden", golden));
  await withStation(place, async (station, page) => {
    await tally.check("a serial and a golden file's name holding HTML show as text, and nothing of them runs", async () => {
      await tile(page, serial).waitFor({ timeout: 10000 });
      expect((await tile(page, serial).locator(".serial").textContent()) === serial, "the serial is not shown as it is");
      await until(async () => (await page.locator("#golden option").allTextContents()).includes(golden) || "options", "the file's name");
      await page.locator("#golden").selectOption(golden);
      await page.getByRole("button", { name: "Program all", exact: true }).click();
      await waitWords(page, { [serial]: "PASS" });
      expect((await page.locator("#results tbody").textContent()).includes(serial), "the results row");
      expect(await page.evaluate(() => window.ran === undefined && document.querySelectorAll("script:not([src]), img, i").length === 0),
             "the page ran or holds the markup");
    });
  });
}

await main();
await hostileTexts();
process.exit(tally.summary());
