// The station's page. Every text from a board, a file or a run is set as text (textContent), never
// as HTML. The page as "/" serves it holds no secret: the console's start file posts its one-time code
// (a form, so the code is in no address and no history), and the console answers with the page holding
// the session's credential once; that stays in this tab's sessionStorage (this origin's alone: no other
// port reads it) and goes in the X-KORV-Token header of every request, never in a cookie or an address.
"use strict";

const tokenKey = "korv-credential";
let token = sessionStorage.getItem(tokenKey) || "";
const words = { idle: "IDLE", running: "RUNNING", pass: "PASS", fail: "FAIL", "in-use": "IN USE", unplugged: "UNPLUGGED" };
const tiles = new Map();
let state = null;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function say(text) {
  document.getElementById("message").textContent = text;
}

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
    return response.ok;
  } catch (e) {
    say("The console does not answer: is it still running?");
    return false;
  }
}

function chosenGolden() {
  return document.getElementById("golden").value;
}

function start(board) {
  const body = { job: document.getElementById("job").value, golden: chosenGolden() };
  if (board) body.board = board;
  return post("/api/start", body);
}

function partFields() {
  return Array.from(document.querySelectorAll("#tiles input.part"));
}

function makeTile(serial) {
  const tile = element("section", "tile");
  tile.setAttribute("aria-label", serial);
  tile.append(element("h2", "serial", serial), element("div", "location"), element("p", "state"));
  const progress = element("progress");
  progress.max = 100;
  progress.setAttribute("aria-label", "Progress of " + serial);
  tile.append(progress, element("p", "why"), element("p", "step"));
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
  part.addEventListener("keydown", async (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    event.stopPropagation();
    // The next board's field, then Program all: a scanner and a foot switch do the rest. At once, so
    // that the next code typed lands there.
    const fields = partFields();
    const next = fields[fields.indexOf(part) + 1];
    (next || document.getElementById("program-all")).focus();
    await post("/api/part", { board: serial, part: part.value.trim() });
  });
  const program = element("button", "", "Program");
  program.type = "button";
  program.setAttribute("aria-label", "Program " + serial);
  program.addEventListener("click", () => start(serial));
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
  tile.querySelector(".why").textContent = board.state === "fail" ? board.why : "";
  tile.querySelector(".step").textContent = board.state === "running" ? board.step : "";
  const facts = { part: board.state === "idle" ? board.part : board.runPart || board.part, model: board.model,
                  fileCrc: board.fileCrc, chipCrc: board.chipCrc };
  for (const value of tile.querySelectorAll("dd")) value.textContent = facts[value.dataset.key] || "-";
  const part = tile.querySelector("input.part");
  if (document.activeElement !== part && part.value !== board.part) part.value = board.part;
  tile.querySelector('button[aria-label^="Program"]').disabled = board.state !== "idle" && board.state !== "pass" && board.state !== "fail";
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
  // Location order, without moving a tile that is already in place (and may hold the focus).
  order.forEach((tile, i) => {
    if (container.children[i] !== tile) container.insertBefore(tile, container.children[i] || null);
  });
}

function renderGolden(files) {
  const select = document.getElementById("golden");
  const chosen = select.value || localStorage.getItem("golden") || "";
  const names = files.map((f) => f.name);
  if (Array.from(select.options).map((o) => o.value).join("\n") !== names.join("\n")) {
    select.replaceChildren(...files.map((f) => {
      const option = element("option", "", f.name);
      option.value = f.name;
      return option;
    }));
  }
  if (names.includes(chosen)) select.value = chosen;
  const file = files.find((f) => f.name === select.value);
  const details = document.getElementById("golden-details");
  details.replaceChildren();
  if (!file) {
    details.textContent = files.length ? "" : "The golden folder holds no .cfg file.";
  } else if (file.usable) {
    details.textContent = file.name + ": " + file.model + ", software CRC " + file.crc;
  } else {
    details.append(element("strong", "exceptions", file.name + " cannot be used: "));
    if (file.problem) details.append(element("span", "", file.problem));
    const list = element("ul", "exceptions");
    for (const line of file.exceptions) list.append(element("li", "", line));
    details.append(list);
  }
  const job = document.getElementById("job").value;
  const usable = job === "find" || (file && file.usable);
  document.getElementById("program-all").disabled = !usable;
}

function renderResults(counters, results) {
  document.getElementById("passed").textContent = counters.passed;
  document.getElementById("failed").textContent = counters.failed;
  document.getElementById("yield").textContent = counters.yield === null ? "-" : counters.yield + " %";
  const body = document.querySelector("#results tbody");
  body.replaceChildren(...results.map((r) => {
    const row = element("tr");
    const outcome = element("td", r.passed ? "pass" : "fail", r.passed ? "PASS" : "FAIL");
    row.append(element("td", "", r.time), element("td", "", r.board), element("td", "", r.part), outcome,
               element("td", "", r.passed ? "" : (r.why || r.outcome)));
    return row;
  }));
}

function render() {
  if (!state) return;
  renderTiles(state.boards);
  renderGolden(state.golden);
  renderResults(state.counters, state.results);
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
  document.getElementById("program-all").addEventListener("click", () => start(null));
  document.getElementById("stop-all").addEventListener("click", () => post("/api/stop", {}));
  document.getElementById("golden").addEventListener("change", (event) => {
    localStorage.setItem("golden", event.target.value);
    render();
  });
  document.getElementById("job").addEventListener("change", render);
  // Enter anywhere but on a control is Program all: a foot switch wired as a keyboard key sends it.
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.repeat) return;
    const target = event.target;
    if (target.closest && target.closest("button, select, input, a, textarea")) return;
    event.preventDefault();
    if (!document.getElementById("program-all").disabled) start(null);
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
