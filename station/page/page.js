// The station's page. Every text from a board, a file or a run is set as text (textContent), never
// as HTML. The page as "/" serves it holds no secret: the console's start file posts its one-time code
// (a form, so the code is in no address and no history), and the console answers with the page holding
// the session's credential once; that stays in this tab's sessionStorage (this origin's alone: no other
// port reads it) and goes in the X-KORV-Token header of every request, never in a cookie or an address.
"use strict";

const tokenKey = "korv-credential";
let token = sessionStorage.getItem(tokenKey) || "";
const words = { idle: "IDLE", running: "RUNNING", pass: "PASS", fail: "FAIL", stopped: "STOPPED", "in-use": "IN USE",
                unplugged: "UNPLUGGED" };
const tiles = new Map();
let state = null;
let focusedOnce = false;
// A scan that arrives while no part field has focus: its characters, until its Enter.
let burst = "";
let burstAt = 0;
// Keys further apart than this are no scanner's burst: a stray key is forgotten.
const burstGap = 1000;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function say(text) {
  document.getElementById("message").textContent = text;
}

// The console's answer: { ok, answer }; a refusal is said.
async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-KORV-Token": token },
      body: JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) say(answer.error || ("refused: " + response.status));
    else say("");
    return { ok: response.ok, answer };
  } catch (e) {
    say("The console does not answer: is it still running?");
    return { ok: false, answer: {} };
  }
}

function partFields() {
  return Array.from(document.querySelectorAll("#tiles input.part"));
}

function boardOf(field) {
  return state && state.boards.find((b) => b.serial === field.dataset.board);
}

// A field whose board can take the next part: attached, not another program's, nothing scanned yet.
function waiting(field) {
  const board = boardOf(field);
  return !!board && board.attached && board.state !== "in-use" && field.value.trim() === "";
}

// The next board waiting for a part (after `after`, then from the first); Program all once none waits.
function focusFirstWaiting(after) {
  const fields = partFields();
  const from = after ? fields.indexOf(after) + 1 : 0;
  const next = fields.slice(from).find(waiting) || fields.slice(0, from).find(waiting);
  (next || document.getElementById("program-all")).focus();
}

// The server decides what starts; what it left alone is named, board by board.
async function start(board, round) {
  const body = { job: document.getElementById("job").value };
  const parts = {};
  for (const field of partFields()) {
    if ((!board || field.dataset.board === board) && field.value.trim()) parts[field.dataset.board] = field.value.trim();
  }
  body.parts = parts;
  if (board) body.board = board;
  if (round) body.round = true;
  const rework = document.getElementById("rework");
  if (rework.checked) body.rework = true;
  const { ok, answer } = await post("/api/start", body);
  for (const serial of answer.started || []) {
    const tile = tiles.get(serial);
    if (tile) tile.querySelector("input.part").value = "";
  }
  const skipped = (answer.skipped || []).map((s) => s.board + ": " + s.why);
  if (skipped.length) say((ok ? "Skipped " : (answer.error || "Nothing started") + ". ") + skipped.join("; "));
  if (ok) rework.checked = false;
  focusFirstWaiting(null);
  return ok;
}

// A part's serial into a field, as a scan: the field's text replaced, the console told, the next board.
async function takeScan(field, text) {
  field.value = text;
  field.dataset.scanned = "1";
  field.dataset.pending = "1";
  focusFirstWaiting(field);
  await post("/api/part", { board: field.dataset.board, part: text });
  delete field.dataset.pending;
}

function makeTile(serial) {
  const tile = element("section", "tile");
  tile.setAttribute("aria-label", serial);
  tile.append(element("h2", "serial", serial), element("div", "location"), element("p", "state"));
  const progress = element("progress");
  progress.max = 100;
  progress.setAttribute("aria-label", "Progress of " + serial);
  tile.append(progress, element("p", "wait"), element("p", "why"), element("p", "detail"), element("p", "step"));
  const facts = element("dl");
  for (const [key, label] of [["part", "Part"], ["model", "Chip"], ["fileCrc", "File CRC"], ["chipCrc", "Chip CRC"]]) {
    const value = element("dd");
    value.dataset.key = key;
    facts.append(element("dt", "", label), value);
  }
  tile.append(facts);
  const row = element("div", "row");
  const part = element("input", "part");
  part.type = "text";
  part.autocomplete = "off";
  part.setAttribute("aria-label", "Part serial for " + serial);
  part.placeholder = "Scan the part";
  part.dataset.board = serial;
  // A scan replaces what the field holds, however the field was reached.
  part.addEventListener("focus", () => part.select());
  part.addEventListener("keydown", async (event) => {
    if (event.key.length === 1 && part.dataset.scanned === "1") {
      part.value = "";
      delete part.dataset.scanned;
    }
    if (event.key !== "Enter") return;
    event.preventDefault();
    event.stopPropagation();
    // Enter in a field still waiting for its part is the foot switch's.
    if (!part.value.trim()) {
      if (!event.repeat && !document.getElementById("program-all").disabled) await start(null, true);
      return;
    }
    // The next board waiting for a part, then Program all: a scanner and a foot switch do the rest. At
    // once, so that the next code typed lands there.
    await takeScan(part, part.value.trim());
  });
  const program = element("button", "", "Program");
  program.type = "button";
  program.setAttribute("aria-label", "Program " + serial);
  program.addEventListener("click", () => start(serial, false));
  const stop = element("button", "stop", "Stop");
  stop.type = "button";
  stop.setAttribute("aria-label", "Stop " + serial);
  stop.addEventListener("click", () => post("/api/stop", { board: serial }));
  row.append(part, program, stop);
  tile.append(row);
  return tile;
}

function renderTile(tile, board) {
  const word = words[board.state] || board.state;
  tile.className = "tile " + board.state;
  tile.querySelector(".location").textContent = "Location " + board.location + (board.description ? " · " + board.description : "");
  tile.querySelector(".state").textContent = word;
  const progress = tile.querySelector("progress");
  progress.value = board.progress;
  progress.hidden = board.state !== "running";
  const ended = board.state === "fail" || board.state === "stopped";
  // The operator's sentence first; the tool's own words below it, as the detail.
  tile.querySelector(".why").textContent = ended ? (board.advice || board.why) : "";
  tile.querySelector(".detail").textContent = ended && board.advice ? board.why : "";
  tile.querySelector(".step").textContent = board.state === "running" ? board.step : "";
  const part = tile.querySelector("input.part");
  // The console's scan (every page shows the same), unless the operator is typing one here.
  if (document.activeElement !== part && !part.dataset.pending && part.value !== board.part) part.value = board.part;
  const free = board.attached && board.state !== "in-use" && board.state !== "running";
  tile.querySelector(".wait").textContent = free && state.serials && !part.value.trim() ? "Scan a part" : "";
  let shownPart = board.runPart || "";
  if (board.runPart && board.state === "stopped") shownPart += " (not programmed)";
  if (board.runPart && board.rework) shownPart += " (rework)";
  const facts = { part: shownPart, model: board.model, fileCrc: board.fileCrc, chipCrc: board.chipCrc };
  for (const value of tile.querySelectorAll("dd")) value.textContent = facts[value.dataset.key] || "-";
  tile.querySelector('button[aria-label^="Program"]').disabled = !free;
  tile.querySelector('button[aria-label^="Stop"]').disabled = board.state !== "running";
}

function renderTiles(boards) {
  const container = document.getElementById("tiles");
  const order = [];
  for (const board of boards) {
    let tile = tiles.get(board.serial);
    if (!tile) {
      tile = makeTile(board.serial);
      tiles.set(board.serial, tile);
    }
    renderTile(tile, board);
    order.push(tile);
  }
  // A board another bridge replaced is gone from the station: its tile too.
  for (const [serial, tile] of tiles) {
    if (!boards.some((b) => b.serial === serial)) {
      tile.remove();
      tiles.delete(serial);
    }
  }
  // Location order, without moving a tile that is already in place (and may hold the focus).
  order.forEach((tile, i) => {
    if (container.children[i] !== tile) container.insertBefore(tile, container.children[i] || null);
  });
}

// The station's golden file is the console's choice: every page shows the same one.
function renderGolden(files) {
  const select = document.getElementById("golden");
  const chosen = state.chosen || "";
  const names = [""].concat(files.map((f) => f.name));
  if (Array.from(select.options).map((o) => o.value).join("\n") !== names.join("\n")) {
    select.replaceChildren(...names.map((name) => {
      const option = element("option", "", name || "- choose the golden file -");
      option.value = name;
      return option;
    }));
  }
  if (document.activeElement !== select) select.value = chosen;
  const file = files.find((f) => f.name === chosen);
  const details = document.getElementById("golden-details");
  details.replaceChildren();
  if (!files.length) {
    details.append(element("span", "none", "No golden file to choose."));
  } else if (!file) {
    details.append(element("span", "none", "No golden file chosen: nothing starts until one is."));
  } else if (file.usable) {
    details.textContent = "Programs " + file.name + " · " + file.model + " · CRC " + file.crc;
  } else {
    details.append(element("strong", "exceptions", file.name + " cannot be used: "));
    if (file.problem) details.append(element("span", "", file.problem));
    const list = element("ul", "exceptions");
    for (const line of file.exceptions) list.append(element("li", "", line));
    details.append(list);
  }
  return document.getElementById("job").value === "find" || (file && file.usable);
}

// What keeps the station from starting anything, said on the page.
function renderProblems(goldenUsable) {
  const problems = [];
  if (!state.golden.length) {
    problems.push("No golden files: put the golden .cfg files in " + state.golden_folder);
  }
  const attached = state.boards.filter((b) => b.attached);
  if (!attached.length) {
    problems.push("No board: " + (state.boards_why || "no FT4222 is attached to this computer") +
                  ". Attach the boards' USB cables; call engineering if this stays.");
  }
  const box = document.getElementById("problems");
  const text = problems.join("\n");
  if (box.dataset.text !== text) {
    box.dataset.text = text;
    box.replaceChildren(...problems.map((p) => element("p", "", p)));
  }
  const free = attached.some((b) => b.state !== "in-use" && b.state !== "running");
  document.getElementById("program-all").disabled = !goldenUsable || !free;
  document.getElementById("no-serials").hidden = state.serials !== false;
}

function renderResults(counters, results) {
  document.getElementById("passed").textContent = counters.passed;
  document.getElementById("failed").textContent = counters.failed;
  document.getElementById("yield").textContent = counters.yield === null ? "-" : counters.yield + " %";
  const body = document.querySelector("#results tbody");
  body.replaceChildren(...results.map((r) => {
    const row = element("tr");
    const kind = r.passed ? "pass" : r.stopped ? "stopped" : "fail";
    const outcome = element("td", kind, kind.toUpperCase());
    let part = r.part;
    if (r.stopped && part) part += " (not programmed)";
    if (r.job === "rework" && part) part += " (rework)";
    const why = element("td");
    if (!r.passed) {
      why.append(element("span", "", r.advice || r.why || r.outcome));
      if (r.advice && r.why) why.append(" ", element("span", "detail", r.why));
    }
    row.append(element("td", "", localTime(r.time)), element("td", "", r.board), element("td", "", part), outcome, why);
    return row;
  }));
}

// The records keep UTC; the station reads its own clock.
function localTime(utc) {
  const when = new Date(utc);
  return isNaN(when) ? utc : when.toLocaleString(undefined, { dateStyle: "short", timeStyle: "medium" });
}

function render() {
  if (!state) return;
  renderTiles(state.boards);
  renderProblems(renderGolden(state.golden));
  renderResults(state.counters, state.results);
  // The first board waiting for a part has the focus once the page has its boards: a scan lands there.
  if (!focusedOnce && state.boards.length) {
    focusedOnce = true;
    focusFirstWaiting(null);
  }
  document.getElementById("stop-all").disabled = !state.running;
  const kept = document.getElementById("records-kept");
  kept.hidden = state.records_kept === null || state.records_kept === undefined;
  kept.textContent = kept.hidden ? "" :
    "records kept on this PC: the line's database is away, " + state.records_kept + " rows";
  document.getElementById("log-shown").textContent = state.log || "";
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An event of the stream ("event: state", "data: {...}").
function received(block) {
  let name = "message";
  let data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event: ")) name = line.slice(7);
    else if (line.startsWith("data: ")) data += line.slice(6);
  }
  if (name !== "state") return;
  state = JSON.parse(data);
  document.getElementById("connection").textContent = "";
  render();
}

// The events through fetch(), which sends the credential in its header (an EventSource cannot).
async function connect() {
  for (;;) {
    let why = "The console does not answer: is it still running?";
    try {
      const response = await fetch("/api/events", { headers: { "X-KORV-Token": token }, cache: "no-store" });
      if (response.status === 401) return askCredential("The console refused this page's credential.");
      if (response.ok && response.body) {
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let text = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          text += value;
          let end;
          while ((end = text.indexOf("\n\n")) >= 0) {
            received(text.slice(0, end));
            text = text.slice(end + 2);
          }
        }
      } else {
        why = (await response.json().catch(() => ({}))).error || why;
      }
    } catch (e) {
      // Below: said, and tried again.
    }
    document.getElementById("connection").textContent = why;
    await sleep(2000);
  }
}

function askCredential(why) {
  token = "";
  sessionStorage.removeItem(tokenKey);
  if (why) say(why);
  document.getElementById("login").hidden = false;
}

function begin() {
  // The start file's form brought the page with the credential: kept in the tab, dropped from the page,
  // and the address is the page's own again (a reload asks for "/", not the form once more).
  const handed = document.querySelector('meta[name="korv-credential"]');
  if (handed && handed.content) {
    token = handed.content;
    sessionStorage.setItem(tokenKey, token);
    history.replaceState(null, "", "/");
  }
  if (handed) handed.remove();
  if (!token) return askCredential("");
  document.getElementById("login").hidden = true;
  connect();
}

document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("program-all").addEventListener("click", () => start(null, false));
  document.getElementById("stop-all").addEventListener("click", () => post("/api/stop", {}));
  document.getElementById("golden").addEventListener("change", (event) => {
    if (event.target.value) post("/api/golden", { name: event.target.value });
  });
  document.getElementById("job").addEventListener("change", render);
  // Keys that reach no text field: a scanner's burst (characters, then Enter) goes to the first board
  // waiting for a part; Enter alone is the foot switch, which starts only a round whose every free board
  // has its part.
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (target.matches && target.matches("input[type=text], input[type=password], input:not([type])")) return;
    if (burst && Date.now() - burstAt > burstGap) burst = "";
    if (event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey && (burst || event.key !== " ")) {
      event.preventDefault();
      burst += event.key;
      burstAt = Date.now();
      return;
    }
    if (event.key !== "Enter" || event.repeat) return;
    if (burst) {
      event.preventDefault();
      const text = burst.trim();
      burst = "";
      const field = partFields().find(waiting);
      if (!field) return say("A scan of " + text + " found no board waiting for a part.");
      if (text) takeScan(field, text);
      return;
    }
    if (target.closest && target.closest("button, select, input, a, textarea")) return;
    event.preventDefault();
    if (!document.getElementById("program-all").disabled) start(null, true);
  });
  document.getElementById("use-credential").addEventListener("click", () => {
    const field = document.getElementById("credential");
    token = field.value.trim();
    field.value = "";
    if (!token) return;
    sessionStorage.setItem(tokenKey, token);
    say("");
    begin();
  });
  begin();
});
