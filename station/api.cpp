/*
 * Serves the station's browser console over HTTP with Boost.Beast, and turns the station's state
 * into JSON answers and server-sent events. StartServing binds one acceptor per address, records
 * each accepted Host value, writes a start file holding a one-use code, and then starts an
 * event-loop thread and a watcher thread; StopServing ends them in order. Each Session reads one
 * request on the loop, hands it to Handle on the handler pool, and writes the Answer back on the
 * loop. The start file's form posts its code to /start, which answers with the page carrying the
 * token that every /api request must then send in a header. Watch feeds the event streams through
 * Broadcast and Push.
 */
#include "station/api.h"

#include "platform/random.h"
#include "platform/station/listening_sockets.h"
#include "platform/station/private_files.h"
#include "station/page_files.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <thread>

namespace station {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// CheckRequest reads the credential only from this header, so an /api request without it is
// refused with 401 whatever else it carries.
constexpr const char* tokenHeader = "X-KORV-Token";
// Longer parts' serials are no barcode.
constexpr size_t partMaxLength = 64;
// How long an event stream stays silent before a comment keeps it open.
constexpr auto eventKeepAlive = std::chrono::seconds(15);

// What any client, with the credential or without, can take of the console.
constexpr size_t headLimit = 16 * 1024;                   // a request's line and headers together
constexpr size_t bodyLimit = 64 * 1024;                   // a body, chunked or not
constexpr auto requestDeadline = std::chrono::seconds(5); // a whole request, from waiting for it on
constexpr auto writeDeadline = std::chrono::seconds(30);  // each answer, each event
constexpr int connectionCap = 128;                        // open connections, event streams included
constexpr int streamCap = 16;                             // open event streams
// With four handlers, at most four requests are handled at once; further posted work waits in the
// pool's queue.
constexpr int handlerThreads = 4; // what answers requests: the event loop itself never waits for the station
// The start file's code is renewed once it is this old, so one read from it is good for half a minute.
constexpr auto codeRenewal = std::chrono::seconds(30);
// A code stays in the list this long after it is issued, so TakeCode can still answer Used or
// Expired for it. Once IssueCode prunes it, the same code is only Unknown.
constexpr auto codesKept = std::chrono::minutes(10);

// Compares without stopping at the first difference, so that timing tells nothing of the token.
bool SameToken(const std::string& given, const std::string& token) {
    // An empty token never matches, not even an empty given string. A length mismatch fails before
    // any byte is compared.
    if (given.size() != token.size() || token.empty()) {
        return false;
    }
    // Each byte pair is XORed and ORed in. For example "ab" against "ac" leaves 0x02 from the
    // second byte, so the result is non-zero wherever the difference lies.
    unsigned difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

// What the tile says: the run's outcome, or why the board cannot run.
const char* TileState(const Board& board) {
    // The checks run in this order, so a running outcome wins over unplugged or in-use. Only an
    // attached board that is not open elsewhere and not running shows its outcome's name.
    if (board.outcome == Outcome::Running) {
        return "running";
    }
    if (!board.attached) {
        return "unplugged";
    }
    if (board.openElsewhere) {
        return "in-use";
    }
    return OutcomeName(board.outcome);
}

// Text from the tool, a file or a board as JSON: its bytes need not be UTF-8.
json Text(const std::string& text) {
    // Only wraps the bytes. Invalid UTF-8 is dealt with later, when Reply and StateEvent dump with
    // error_handler_t::replace, where a plain dump would throw.
    return json(text);
}

// A request as the handlers see it, once the event loop has read it whole.
struct Request {
    std::string method;
    std::string path; // the target without its query
    std::string host;
    std::string origin;
    // The X-KORV-Token header's value; empty when the header is absent.
    std::string token;
    std::string contentType;
    std::string body;
    bool streamSlot = false; // an event stream may start: one of the capped slots is held for it
};

// What the handlers answer: a body, or the start of an event stream with its first event.
struct Answer {
    unsigned status = 200;
    std::string type = "application/json";
    std::string body;
    // True only for the /api/events answer: Send then starts a stream with body as its first
    // event, instead of sending a plain response.
    bool events = false;
    // The station version that the first event shows; StartStream compares it with the last
    // broadcast version to decide whether a newer state must follow.
    uint64_t version = 0;
};

// dump(-1) writes one line with no indentation. The replace handler turns invalid UTF-8 into
// U+FFFD instead of throwing.
Answer Reply(unsigned status, const json& body) {
    Answer answer;
    answer.status = status;
    answer.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return answer;
}

// Every refusal has the same shape, {"error": "<why>"}, with the status given.
Answer Refuse(unsigned status, const std::string& why) {
    return Reply(status, json{{"error", why}});
}

// Copies the static text into the body; the status stays 200.
Answer Content(const char* content, const char* type) {
    Answer answer;
    answer.body = content;
    answer.type = type;
    return answer;
}

// None maps to an empty text. The last return covers a value outside the listed enumerators.
const char* RefusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return "";
    case Refusal::ForeignHost:
        return "this console answers only requests addressed to itself";
    case Refusal::ForeignOrigin:
        return "this console answers only its own page";
    case Refusal::NoToken:
        return "no credential: open the page from the console's start file";
    case Refusal::WrongToken:
        return "wrong credential: open the page from the console's start file";
    case Refusal::NotJson:
        return "a change must be a JSON POST carrying the credential in its X-KORV-Token header";
    }
    return "";
}

// 401 for a missing or wrong credential; 403 for host, origin and content-type refusals.
unsigned RefusalStatus(Refusal refusal) {
    return refusal == Refusal::NoToken || refusal == Refusal::WrongToken ? 401 : 403;
}

// rfind with position 0 is a prefix test. "application/json; charset=utf-8" passes, while
// "application/json-patch" and "text/plain" do not.
bool IsJson(const std::string& contentType) {
    return contentType == "application/json" || contentType.rfind("application/json;", 0) == 0;
}

// With allow_exceptions false, bad JSON parses to a discarded value instead of throwing. A valid
// array or number parses but is refused, because only an object is accepted.
bool ParseBody(const Request& request, json& body) {
    body = json::parse(request.body, nullptr, false);
    return !body.is_discarded() && body.is_object();
}

// A missing field and a non-string field both give "", so callers treat absence and an empty
// string alike.
std::string StringField(const json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True only for a JSON true: anything else is no request for it.
bool BoolField(const json& body, const char* name) {
    // {"rework": "true"} or {"rework": 1} count as false.
    const auto found = body.find(name);
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

// Started maps to an empty text; Start uses this only for the other results.
const char* StartText(StartResult result) {
    switch (result) {
    case StartResult::Started:
        return "";
    case StartResult::NothingToStart:
        return "no board was started";
    case StartResult::NotEveryBoardScanned:
        return "not every free board has its part scanned: nothing was started";
    case StartResult::NoGoldenChosen:
        return "no golden file is chosen for this station: choose one first";
    case StartResult::UnknownBoard:
        return "no such board";
    case StartResult::UnknownGolden:
        return "no such golden file: choose one the console lists";
    case StartResult::GoldenNotUsable:
        return "the golden file has exceptions: engineering must fix it first";
    case StartResult::Busy:
        return "the board is running, in use or unplugged";
    case StartResult::Closing:
        return "the console is ending: no run starts now";
    }
    return "";
}

// Added to every plain answer and to the event stream's head. Scripts, styles, fetches and images
// come only from the console's own origin, and framing, base and form targets are refused.
// Sniffing, the Referer and caching are turned off.
template <class Message> void SecurityHeaders(Message& message) {
    message.set("Content-Security-Policy",
                "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    message.set("X-Content-Type-Options", "nosniff");
    message.set("Referrer-Policy", "no-referrer");
    message.set(http::field::cache_control, "no-store");
    message.set("X-Frame-Options", "DENY");
}

// One SSE frame. With indent -1 the dump has no newline, so the whole state fits one data line,
// and the blank line ends the event. Handle and Watch call this while holding station.lock.
std::string StateEvent(const Station& station) {
    return "event: state\ndata: " + Snapshot(station).dump(-1, ' ', false, json::error_handler_t::replace) +
           "\n\n";
}

// The start file's form: the one request that carries no credential, and gets the page with it. Sent by
// the start file (a file:// page: Origin "null"), as a form, which keeps the code out of every address
// and so out of the browser's history (a code in an address, even in its fragment, is kept there).
Answer Exchange(Access& access, const Request& request) {
    // Anything but a POST to /start gets the same 404 as an unknown path.
    if (request.method != "POST") {
        return Refuse(404, "no such page");
    }
    if (!request.origin.empty() && request.origin != "null" &&
        std::none_of(access.hosts.begin(), access.hosts.end(),
                     [&](const std::string& h) { return request.origin == "http://" + h; })) {
        return Refuse(403, RefusalText(Refusal::ForeignOrigin));
    }
    // The content type must be exactly the urlencoded form type, and the body must begin with
    // "code=". The rest is taken as the code without URL decoding; RandomHex's lowercase hex needs
    // none.
    const std::string field = "code=";
    if (request.contentType != "application/x-www-form-urlencoded" ||
        request.body.compare(0, field.size(), field) != 0) {
        return Refuse(403, "the start code comes from the console's start file");
    }
    // TakeCode marks a good code used, so the same form posted a second time gets Used.
    switch (TakeCode(access, request.body.substr(field.size()), Clock::now())) {
    case CodeCheck::Good: {
        IssueCode(access); // the start file opens the page again, with a code of its own
        // The page with the credential, which it keeps in the tab's sessionStorage and drops from the page.
        std::string page(pageHtml);
        // The page's empty credential attribute is located by this marker and filled with the
        // token. Without the marker, the page goes out unchanged.
        const std::string mark = "content=\"\" data-korv-credential";
        const size_t at = page.find(mark);
        if (at != std::string::npos) {
            page.replace(at, mark.size(), "content=\"" + access.token + "\" data-korv-credential");
        }
        Answer answer;
        answer.body = page;
        answer.type = "text/html; charset=utf-8";
        return answer;
    }
    case CodeCheck::Used:
        return Refuse(401, "this start code was used: open the console's start file again");
    case CodeCheck::Expired:
        return Refuse(401, "this start code is older than a minute: open the console's start file again");
    // Unknown also covers a code already pruned by IssueCode after codesKept.
    case CodeCheck::Unknown:
        break;
    }
    return Refuse(401, "no such start code: open the console's start file");
}

// Allows up to 64 bytes, each 0x20 or above except DEL. Bytes 0x80 and up pass, and so does an
// empty serial. For example "AB 12" passes, while "AB\t12" fails on the tab.
bool GoodPart(const std::string& part) {
    return part.size() <= partMaxLength && std::all_of(part.begin(), part.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
           });
}

// Builds one {"board", "why"} object per skipped board, in StartJob's order.
json SkippedJson(const std::vector<Skipped>& skipped) {
    json list = json::array();
    for (const Skipped& board : skipped) {
        list.push_back({{"board", Text(board.board)}, {"why", Text(board.why)}});
    }
    return list;
}

// Turns the body into a StartOrder and refuses it with 400 before anything starts, if any part of
// it is malformed. Otherwise it refreshes the boards and hands the order to StartJob.
Answer Start(Station& station, const Request& request) {
    json body;
    if (!ParseBody(request, body)) {
        return Refuse(400, "the body is not a JSON object");
    }
    StartOrder order;
    // An absent or empty "job" means "program"; JobFromName refuses any other unknown name.
    if (!JobFromName(StringField(body, "job").empty() ? "program" : StringField(body, "job"), order.job)) {
        return Refuse(400, "job: program, verify or find");
    }
    order.golden = StringField(body, "golden");
    order.board = StringField(body, "board");
    // Each board's part travels with its start: {"parts": {"<board>": "<part>"}}, or "part" with "board".
    const auto parts = body.find("parts");
    // A "parts" that is not an object is refused. Every value must be a serial that GoodPart
    // accepts, or the whole request is refused, even when earlier entries were fine.
    if (parts != body.end() && !parts->is_object()) {
        return Refuse(400, "parts: an object of each board's part serial");
    }
    if (parts != body.end()) {
        for (const auto& [board, part] : parts->items()) {
            if (!part.is_string() || !GoodPart(part.get<std::string>())) {
                return Refuse(400, "a part's serial is up to 64 printable characters");
            }
            order.parts.emplace_back(board, part.get<std::string>());
        }
    }
    // A lone "part" needs a "board" and is appended after the entries from "parts". A board named
    // in both places therefore gets two entries, in that order.
    if (body.contains("part")) {
        if (order.board.empty() || !body["part"].is_string() || !GoodPart(body["part"].get<std::string>())) {
            return Refuse(400,
                          "part: one board's part serial, up to 64 printable characters, with its board");
        }
        order.parts.emplace_back(order.board, body["part"].get<std::string>());
    }
    order.rework = BoolField(body, "rework");
    order.wholeRound = BoolField(body, "round");
    // The boards as they are now: one unplugged since the last scan is not started. A scan that hangs
    // holds up no start.
    RefreshBoards(station, std::chrono::seconds(3));
    std::vector<std::string> started;
    std::vector<Skipped> skipped;
    // StartJob fills started and skipped. Skipped boards can be reported both on success and on
    // failure.
    const StartResult result = StartJob(station, order, started, skipped);
    if (result != StartResult::Started) {
        json answer{{"error", StartText(result)}};
        if (!skipped.empty()) {
            answer["skipped"] = SkippedJson(skipped);
        }
        // Closing gives 503, and an unknown board or golden file gives 404. Every other refusal
        // (nothing to start, not scanned, no golden chosen, golden not usable, busy) gives 409.
        return Reply(result == StartResult::Closing                                                ? 503
                     : result == StartResult::UnknownBoard || result == StartResult::UnknownGolden ? 404
                                                                                                   : 409,
                     answer);
    }
    // On success the answer lists the boards started and, possibly empty, the skipped ones with
    // their reasons.
    return Reply(200, json{{"started", started}, {"skipped", SkippedJson(skipped)}});
}

Answer Golden(Station& station, const Request& request) {
    json body;
    if (!ParseBody(request, body)) {
        return Refuse(400, "the body is not a JSON object");
    }
    // A missing name becomes "", and ChooseGolden decides on it like any other name; a refusal is
    // 404.
    const std::string name = StringField(body, "name");
    if (!ChooseGolden(station, name)) {
        return Refuse(404, "no such golden file: choose one the console lists");
    }
    return Reply(200, json{{"chosen", name}});
}

Answer Stop(Station& station, const Request& request) {
    json body;
    if (!ParseBody(request, body)) {
        return Refuse(400, "the body is not a JSON object");
    }
    const std::string board = StringField(body, "board");
    // An empty board is passed on as it is, and the answer then names "all". A false from StopRuns
    // becomes 409.
    if (!StopRuns(station, board, "stopped from the console")) {
        return Refuse(409, "no run to stop");
    }
    return Reply(200, json{{"stopping", board.empty() ? "all" : board}});
}

Answer Part(Station& station, const Request& request) {
    json body;
    if (!ParseBody(request, body)) {
        return Refuse(400, "the body is not a JSON object");
    }
    const std::string part = StringField(body, "part");
    // An empty serial passes GoodPart and goes to SetPart like any other.
    if (!GoodPart(part)) {
        return Refuse(400, "a part's serial is up to 64 printable characters");
    }
    if (!SetPart(station, StringField(body, "board"), part)) {
        return Refuse(404, "no such board");
    }
    return Reply(200, json{{"part", part}});
}

// Every request, on one of the handler threads: the checks, then the route.
Answer Handle(Station& station, Access& access, const Request& request) {
    if (std::find(access.hosts.begin(), access.hosts.end(), request.host) == access.hosts.end()) {
        return Refuse(403, RefusalText(Refusal::ForeignHost));
    }
    // The page holds no secret: it asks for the credential (the start code's exchange) itself.
    if (request.method == "GET" &&
        (request.path == "/" || request.path == "/station.css" || request.path == "/station.js")) {
        if (!request.origin.empty() &&
            std::none_of(access.hosts.begin(), access.hosts.end(),
                         [&](const std::string& h) { return request.origin == "http://" + h; })) {
            return Refuse(403, RefusalText(Refusal::ForeignOrigin));
        }
        if (request.path == "/") {
            return Content(pageHtml, "text/html; charset=utf-8");
        }
        return request.path == "/station.css" ? Content(pageCss, "text/css; charset=utf-8")
                                              : Content(pageJs, "text/javascript; charset=utf-8");
    }
    // /start skips CheckRequest, because it is the request that obtains the credential.
    if (request.path == "/start") {
        return Exchange(access, request);
    }
    // Every other path needs the host, the origin and the token to pass, and, for methods other
    // than GET and HEAD, a JSON content type.
    const Refusal refusal = CheckRequest(access, request.method, request.host, request.origin, request.token,
                                         request.contentType);
    if (refusal != Refusal::None) {
        return Refuse(RefusalStatus(refusal), RefusalText(refusal));
    }
    // Takes the snapshot under station.lock and answers either all of it or one key wrapped in an
    // object: "/api/boards" gives {"boards": [...]}.
    const auto snapshotOf = [&station](const char* key) {
        json snapshot;
        {
            std::lock_guard<std::mutex> hold(station.lock);
            snapshot = Snapshot(station);
        }
        return Reply(200, key == nullptr ? snapshot : json{{key, snapshot[key]}});
    };
    if (request.method == "GET") {
        if (request.path == "/api/state") {
            return snapshotOf(nullptr);
        }
        if (request.path == "/api/boards") {
            return snapshotOf("boards");
        }
        if (request.path == "/api/golden") {
            return snapshotOf("golden");
        }
        if (request.path == "/api/results") {
            return snapshotOf("results");
        }
        if (request.path == "/api/events") {
            // OnRead takes the slot on the loop before Handle runs. Without one the answer is 503,
            // and Send gives the slot back.
            if (!request.streamSlot) {
                return Refuse(503, "too many event streams are open");
            }
            Answer answer;
            answer.events = true;
            answer.type = "text/event-stream";
            // The page count, the version and the first event are all taken under one lock. That
            // lets StartStream tell whether a later broadcast is newer than this first state.
            std::lock_guard<std::mutex> hold(station.lock);
            ++station.pages;
            station.changed.notify_all();
            answer.version = station.version;
            answer.body = StateEvent(station);
            return answer;
        }
    } else if (request.method == "POST") {
        if (request.path == "/api/start") {
            return Start(station, request);
        }
        if (request.path == "/api/stop") {
            return Stop(station, request);
        }
        if (request.path == "/api/part") {
            return Part(station, request);
        }
        if (request.path == "/api/golden") {
            return Golden(station, request);
        }
    }
    // An unknown path, or a known path with the wrong method, ends here.
    return Refuse(404, "no such page");
}

// Returns the chosen name only while a listed golden file still has it, and "" otherwise.
std::string FindGoldenName(const Station& station) {
    for (const GoldenFile& file : station.golden) {
        if (file.name == station.chosenGolden) {
            return file.name;
        }
    }
    return "";
}

} // namespace

// Reads the station's shared fields without locking; the callers in this file hold station.lock.
json Snapshot(const Station& station) {
    json boards = json::array();
    for (const Board& board : station.boards) {
        // Each board's texts go through Text. "stopping" is true only while a stop was asked and
        // the run is still running.
        boards.push_back({{"serial", Text(board.serial)},
                          {"location", Text(board.location)},
                          {"description", Text(board.description)},
                          {"state", TileState(board)},
                          {"outcome", OutcomeName(board.outcome)},
                          {"attached", board.attached},
                          {"job", JobName(board.job)},
                          {"golden", Text(board.golden)},
                          {"part", Text(board.part)},
                          {"runPart", Text(board.runPart)},
                          {"progress", board.progress},
                          {"step", Text(board.step)},
                          {"why", Text(board.why)},
                          {"model", Text(board.model)},
                          {"fileCrc", Text(board.fileCrc)},
                          {"chipCrc", Text(board.chipCrc)},
                          {"rework", board.rework},
                          {"advice", Text(board.advice)},
                          {"stopping", board.stopAsked && board.outcome == Outcome::Running}});
    }
    json golden = json::array();
    for (const GoldenFile& file : station.golden) {
        golden.push_back({{"name", Text(file.name)},
                          {"model", Text(file.model)},
                          {"crc", Text(file.crc)},
                          {"exceptions", file.exceptions},
                          {"usable", file.usable},
                          {"problem", Text(file.problem)}});
    }
    json results = json::array();
    for (const Result& result : station.results) {
        results.push_back({{"time", Text(result.time)},
                           {"board", Text(result.board)},
                           {"part", Text(result.part)},
                           {"passed", result.passed},
                           {"stopped", result.stopped},
                           {"outcome", Text(result.outcome)},
                           {"job", Text(result.job)},
                           {"advice", Text(result.advice)},
                           {"why", Text(result.why)}});
    }
    // Yield as a percentage truncated to one decimal. With 2 passed of 3, 2*1000/3 is 666 in
    // integer division, and 666/10.0 gives 66.6. With nothing counted, the yield is null.
    const int total = station.passed + station.failed;
    // The path's UTF-8 bytes are copied byte by byte into a std::string, so the text goes out the
    // same on every platform.
    const std::u8string folder = station.settings.golden.u8string();
    // A negative recordsKept is sent as null, anything else as the count.
    return json{{"boards", boards},
                {"golden", golden},
                // The station's choice: empty until one is made (or it is no longer listed).
                {"chosen", FindGoldenName(station)},
                {"golden_folder", Text(std::string(folder.begin(), folder.end()))},
                // Why no board is listed, as the tool said (empty: none attached, or boards listed).
                {"boards_listed", station.boardsListed},
                {"boards_why", Text(station.boardsWhy)},
                {"serials", station.settings.serials},
                {"results", results},
                {"counters",
                 {{"passed", station.passed},
                  {"failed", station.failed},
                  {"yield", total == 0 ? json(nullptr) : json(station.passed * 1000 / total / 10.0)}}},
                {"running", station.activeRuns > 0},
                // Rows of this line's records kept on this computer while its database is away.
                {"records_kept", station.recordsKept < 0 ? json(nullptr) : json(station.recordsKept)},
                {"log", Text(ShownLog(station.settings.log))},
                {"version", station.version}};
}

Refusal CheckRequest(const Access& access, const std::string& method, const std::string& host,
                     const std::string& origin, const std::string& headerToken,
                     const std::string& contentType) {
    // Host, Origin, a missing token, a wrong token, then the content type, in that order. The
    // first failing check decides the refusal.
    if (std::find(access.hosts.begin(), access.hosts.end(), host) == access.hosts.end()) {
        return Refusal::ForeignHost;
    }
    if (!origin.empty() && std::none_of(access.hosts.begin(), access.hosts.end(),
                                        [&](const std::string& h) { return origin == "http://" + h; })) {
        return Refusal::ForeignOrigin;
    }
    if (headerToken.empty()) {
        return Refusal::NoToken;
    }
    if (!SameToken(headerToken, access.token)) {
        return Refusal::WrongToken;
    }
    // GET and HEAD need no content type. Any other method needs JSON, which a plain HTML form
    // cannot send.
    if (method != "GET" && method != "HEAD" && !IsJson(contentType)) {
        return Refusal::NotJson;
    }
    return Refusal::None;
}

// Writes two lowercase digits per byte, high nibble first: 16 bytes give 32 characters, and 0xA7
// becomes "a7". If the random source fails, the result is an empty string.
std::string RandomHex(size_t bytes) {
    std::vector<uint8_t> random(bytes);
    if (!platform::RandomBytes(random.data(), random.size())) {
        return {};
    }
    std::string text;
    const char* digits = "0123456789abcdef";
    for (uint8_t value : random) {
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}

// Makes a new code, records it, and rewrites the start file with a form that posts the code to
// pageAddress plus "start". Returns false when no random code could be made or the file could not
// be written.
bool IssueCode(Access& access) {
    const std::string code = RandomHex(16);
    if (code.empty()) {
        return false;
    }
    // A form the file sends at once: the code goes in the body of a POST, in no address.
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n<title>KORV47xx Station</title>\n</head>\n"
        "<body><form method=\"post\" action=\"" +
        access.pageAddress +
        "start\" "
        "enctype=\"application/x-www-form-urlencoded\">\n"
        "<input type=\"hidden\" name=\"code\" value=\"" +
        code +
        "\">\n"
        "<p>Opening the station's page " +
        access.pageAddress +
        " ... (this file works for half a minute at "
        "least; the console renews it) <button type=\"submit\">Open</button></p></form>\n"
        "<script>document.forms[0].submit();</script>\n</body></html>\n";
    // codesLock is also taken by TakeCode and Renew. Codes older than codesKept are dropped and
    // the new one is appended last, so codes.back() is always the newest, which Renew relies on.
    std::lock_guard<std::mutex> hold(access.codesLock);
    const auto now = Clock::now();
    access.codes.erase(std::remove_if(access.codes.begin(), access.codes.end(),
                                      [&](const Access::Code& c) { return now - c.issued > codesKept; }),
                       access.codes.end());
    access.codes.push_back({code, now, false});
    // The result reports only the file write; the code is already accepted in the list even if the
    // write fails.
    return platform::WritePrivateFile(access.startFile, page);
}

// The first listed code that matches decides the result; a good code is marked used under the
// lock, so only one request can take it.
CodeCheck TakeCode(Access& access, const std::string& code, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(access.codesLock);
    for (Access::Code& known : access.codes) {
        if (!SameToken(code, known.text)) {
            continue;
        }
        if (known.used) {
            return CodeCheck::Used;
        }
        // Used is checked before age, so a used code that is also old still answers Used.
        if (now - known.issued > codeLifetime) {
            return CodeCheck::Expired;
        }
        known.used = true;
        return CodeCheck::Good;
    }
    return CodeCheck::Unknown;
}

namespace {

class Session;

} // namespace

// One event loop (its own thread) reads and writes every connection; the handlers run on a pool of
// their own; a watcher thread turns the station's changes into one event for every stream.
struct Servers {
    Servers(Station& s, Access& a) : station(s), access(a), handlers(handlerThreads) {}

    Station& station;
    Access& access;
    // connections is raised and lowered by each Session's constructor and destructor, and read by
    // Accept. streams is raised by OnRead's slot and lowered by Send or EndStream.
    std::atomic<int> connections{0};
    std::atomic<int> streams{0};
    // Touched on the event loop only.
    std::list<std::weak_ptr<Session>> eventStreams;
    // The last state event broadcast and its version, so that a stream starting afterwards can
    // still be sent the newer state.
    std::string lastEvent;
    uint64_t lastVersion = 0;
    bool watcherStop = false; // under station.lock

    // A concurrency hint of 1 matches the single loopThread that runs it.
    net::io_context loop{1};
    std::vector<tcp::acceptor> acceptors;
    // Drives Renew's 5-second checks on the loop.
    net::steady_timer renewal{loop};
    net::thread_pool handlers;
    std::thread loopThread;
    std::thread watcher;

    void Accept(tcp::acceptor& acceptor);
    void Renew();
    void Broadcast(const std::string& event, uint64_t version, bool state);
    void Watch();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
  public:
    // The buffer's cap is 16384 + 65536 + 4096 = 86016 bytes. A request that overruns it fails
    // with buffer_overflow, which OnRead answers with 413.
    Session(Servers& servers, tcp::socket socket)
        : servers_(servers), stream_(std::move(socket)), buffer_(headLimit + bodyLimit + 4096) {
        ++servers_.connections;
    }
    ~Session() { --servers_.connections; }

    void Read() {
        // A fresh parser for each request, since a parser reads a single message. The limits must
        // be set before the read starts.
        parser_.emplace();
        parser_->header_limit(headLimit);
        parser_->body_limit(bodyLimit);
        // The whole request, head and body, within the deadline: a client that sends slowly is cut off.
        stream_.expires_after(requestDeadline);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code failure, size_t) { self->OnRead(failure); });
    }

    // An event for the stream: a newer state replaces one not sent yet.
    void Push(const std::string& event, uint64_t version, bool state) {
        // Nothing is sent after the stream ended. A state event whose version is not newer than
        // the last one sent is dropped, while keep-alive comments (state false) are never dropped
        // by version.
        if (ended_ || (state && version <= sentVersion_)) {
            return;
        }
        if (state) {
            sentVersion_ = version;
        }
        // While a write is under way, at most one event waits. A state replaces whatever waits,
        // and a comment only fills an empty slot, so a waiting state is never lost to a comment.
        if (writing_) {
            if (state || pending_.empty()) {
                pending_ = event;
            }
            return;
        }
        WriteEvent(event);
    }

    // Can be called more than once: ended_ makes only the first call release the stream slot and
    // the page count. The count is lowered on the handler pool, so the loop never waits on
    // station.lock.
    void EndStream() {
        if (ended_) {
            return;
        }
        ended_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        --servers_.streams;
        Station& station = servers_.station;
        net::post(servers_.handlers, [&station] {
            std::lock_guard<std::mutex> hold(station.lock);
            --station.pages;
        });
    }

  private:
    void OnRead(beast::error_code failure) {
        // Overrunning the head limit gives 431, and overrunning the body limit or the buffer gives
        // 413. Timeouts, resets, aborts and a client that left just close the connection.
        if (failure == http::error::header_limit) {
            return Fail(http::status::request_header_fields_too_large, "the request's head is over 16 KiB");
        }
        if (failure == http::error::body_limit || failure == http::error::buffer_overflow) {
            return Fail(http::status::payload_too_large, "the request's body is over 64 KiB");
        }
        if (failure == beast::error::timeout || failure == http::error::end_of_stream ||
            failure == net::error::eof || failure == net::error::connection_reset ||
            failure == net::error::operation_aborted) {
            return Close();
        }
        if (failure) {
            // Other parse errors in Beast's http category are answered with 400. Errors from other
            // categories just close the connection.
            return failure.category() == beast::error_code(http::error::header_limit).category()
                       ? Fail(http::status::bad_request, "not an HTTP request this console reads")
                       : Close();
        }
        const auto& message = parser_->get();
        auto request = std::make_shared<Request>();
        request->method = std::string(message.method_string());
        const std::string target(message.target());
        // The query is dropped, so "/api/state?x=1" routes as "/api/state".
        request->path = target.substr(0, target.find('?'));
        // An absent header reads as an empty string.
        request->host = std::string(message[http::field::host]);
        request->origin = std::string(message[http::field::origin]);
        request->token = std::string(message[tokenHeader]);
        request->contentType = std::string(message[http::field::content_type]);
        request->body = message.body();
        keepAlive_ = message.keep_alive();
        if (request->method == "GET" && request->path == "/api/events") {
            int open = servers_.streams.load();
            // compare_exchange_weak reloads open on failure. The loop ends with either the slot
            // taken or open at the cap: with 15 streams open, the count becomes 16 and streamSlot
            // is true; with 16 open, nothing changes and streamSlot is false.
            while (open < streamCap && !servers_.streams.compare_exchange_weak(open, open + 1)) {
            }
            request->streamSlot = open < streamCap;
        }
        // Nothing is read while the handlers work: the next request waits for this one's answer.
        stream_.expires_never();
        // Handle runs on the pool, and the answer is posted back to the stream's executor. The
        // Session's socket and fields are touched only on the loop.
        net::post(servers_.handlers, [self = shared_from_this(), request] {
            auto answer =
                std::make_shared<Answer>(Handle(self->servers_.station, self->servers_.access, *request));
            net::post(self->stream_.get_executor(),
                      [self, request, answer] { self->Send(*request, std::move(*answer)); });
        });
    }

    // A request that held a stream slot but got an ordinary answer, such as a refusal, gives the
    // slot back here.
    void Send(const Request& request, Answer answer) {
        if (answer.events) {
            return StartStream(std::move(answer));
        }
        if (request.streamSlot) {
            --servers_.streams;
        }
        Respond(static_cast<http::status>(answer.status), answer.type, std::move(answer.body), keepAlive_,
                writeDeadline);
    }

    // A refusal of what could not be read; the connection ends after it.
    void Fail(http::status status, const char* why) {
        // Fail uses a short 2-second deadline and no keep-alive, so the connection closes once the
        // refusal is written.
        Respond(status, "application/json", json{{"error", why}}.dump(), false, std::chrono::seconds(2));
    }

    // Every answer but the event stream's goes out here: one write, whose code is compiled once.
    void Respond(http::status status, const std::string& type, std::string body, bool keepAlive,
                 std::chrono::steady_clock::duration deadline) {
        // 11 is HTTP/1.1, and prepare_payload sets Content-Length from the body. The shared_ptr
        // keeps the response alive until the write completes.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        SecurityHeaders(*response);
        response->set(http::field::content_type, type);
        response->body() = std::move(body);
        response->keep_alive(keepAlive);
        response->prepare_payload();
        stream_.expires_after(deadline);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code failure, size_t) {
                              // On success with keep-alive, the next request is read under a new
                              // deadline; otherwise the connection is closed.
                              if (failure || !response->keep_alive()) {
                                  return self->Close();
                              }
                              self->Read();
                          });
    }

    // Shuts the send side, then closes the socket. Errors are ignored, because the peer may
    // already be gone.
    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    // Writes the stream's head, then the first state, and puts the Session on the list that
    // Broadcast feeds.
    void StartStream(Answer answer) {
        streaming_ = true;
        sentVersion_ = answer.version;
        servers_.eventStreams.push_back(weak_from_this());
        auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        SecurityHeaders(*head);
        head->set(http::field::content_type, "text/event-stream");
        head->set("X-Accel-Buffering", "no");
        // The stream's body is a series of chunks, one event each, and the connection is not
        // reused once it ends.
        head->keep_alive(false);
        head->chunked(true);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        // A change meanwhile is sent after the first state.
        if (servers_.lastVersion > answer.version) {
            pending_ = servers_.lastEvent;
            sentVersion_ = servers_.lastVersion;
        }
        // writing_ is set while the head goes out, so Push queues events instead of starting a
        // second write.
        writing_ = true;
        stream_.expires_after(writeDeadline);
        http::async_write_header(stream_, *serializer,
                                 [self = shared_from_this(), head, serializer,
                                  first = std::move(answer.body)](beast::error_code failure, size_t) {
                                     self->writing_ = false;
                                     if (failure) {
                                         return self->EndStream();
                                     }
                                     // Whatever the client sends now, or its leaving, ends the stream at
                                     // once.
                                     self->stream_.expires_never();
                                     // A one-byte read that completes on any data, end of file or
                                     // error; each case ends the stream.
                                     self->stream_.async_read_some(
                                         net::buffer(self->probe_),
                                         [self](beast::error_code, size_t) { self->EndStream(); });
                                     // The first state is written first. Whatever was queued
                                     // meanwhile stays in pending_, and WriteEvent's completion
                                     // sends it next.
                                     std::string later = std::move(self->pending_);
                                     self->pending_.clear();
                                     self->WriteEvent(first);
                                     if (!later.empty()) {
                                         self->pending_ = std::move(later);
                                     }
                                 });
    }

    // Each event goes out as one HTTP chunk. The shared_ptr keeps the text alive until the write
    // completes.
    void WriteEvent(const std::string& event) {
        auto text = std::make_shared<std::string>(event);
        writing_ = true;
        // A reader that stops reading is cut off once its event cannot be sent in time.
        stream_.expires_after(writeDeadline);
        net::async_write(stream_, http::make_chunk(net::buffer(*text)),
                         [self = shared_from_this(), text](beast::error_code failure, size_t) {
                             self->writing_ = false;
                             if (failure) {
                                 return self->EndStream();
                             }
                             // After each write, at most one queued event is sent next, so writes
                             // on the stream never overlap.
                             if (!self->pending_.empty() && !self->ended_) {
                                 std::string next = std::move(self->pending_);
                                 self->pending_.clear();
                                 self->WriteEvent(next);
                             }
                         });
    }

    Servers& servers_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    // An event stream's state.
    bool streaming_ = false;
    bool writing_ = false;
    bool ended_ = false;
    uint64_t sentVersion_ = 0;
    std::string pending_;
    // The buffer for StartStream's read, which only detects the client sending or leaving.
    char probe_[1] = {};
};

} // namespace

// Accepts again after each connection, and stops only on an aborted operation or a closed
// acceptor.
void Servers::Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(loop, [this, &acceptor](beast::error_code failure, tcp::socket socket) {
        if (failure == net::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (!failure) {
            // The cap counts live Sessions, event streams included.
            if (connections.load() >= connectionCap) {
                beast::error_code ignored;
                socket.close(ignored); // over the cap: closed at once, nothing read
            } else {
                platform::KeepSocketFromChildren(static_cast<intptr_t>(socket.native_handle()));
                std::make_shared<Session>(*this, std::move(socket))->Read();
            }
        }
        Accept(acceptor);
    });
}

// The start file's code renewed before it grows old, so that opening the file always works.
void Servers::Renew() {
    // Checks every 5 seconds; only a timer error or cancellation ends the cycle.
    renewal.expires_after(std::chrono::seconds(5));
    renewal.async_wait([this](beast::error_code failure) {
        if (failure) {
            return;
        }
        // Runs on the handler pool, because IssueCode writes the start file and takes codesLock.
        net::post(handlers, [this] {
            bool old = true;
            {
                std::lock_guard<std::mutex> hold(access.codesLock);
                // codes.back() is the newest code, since IssueCode appends. Checked every 5 s and
                // replaced once 30 s old, the newest code is kept at roughly 35 s or less, plus
                // any wait in the pool.
                old = access.codes.empty() || Clock::now() - access.codes.back().issued >= codeRenewal;
            }
            if (old) {
                IssueCode(access);
            }
        });
        Renew();
    });
}

// Runs on the loop only. State events update lastEvent and lastVersion for streams that start
// later, and entries whose Session is gone are removed while the list is walked.
void Servers::Broadcast(const std::string& event, uint64_t version, bool state) {
    if (state) {
        lastEvent = event;
        lastVersion = version;
    }
    for (auto it = eventStreams.begin(); it != eventStreams.end();) {
        if (auto stream = it->lock()) {
            stream->Push(event, version, state);
            ++it;
        } else {
            it = eventStreams.erase(it);
        }
    }
}

// The station's changes, one event for every stream (a comment when nothing changed for a while);
// when the station closes, the streams end.
void Servers::Watch() {
    // sent holds the version last handed to Broadcast, so an unchanged version produces only
    // keep-alive comments.
    uint64_t sent = 0;
    std::unique_lock<std::mutex> hold(station.lock);
    while (!watcherStop && !station.closing) {
        // Wakes on stop, on close or on a new version. Otherwise it times out after 15 s with news
        // false.
        const bool news = station.changed.wait_for(
            hold, eventKeepAlive, [&] { return watcherStop || station.closing || station.version != sent; });
        if (watcherStop || station.closing) {
            break;
        }
        // A line starting with ':' is an SSE comment: browsers ignore it, but it keeps the stream
        // from going silent.
        std::string event = news ? StateEvent(station) : std::string(": still here\n\n");
        const uint64_t version = station.version;
        sent = version;
        // The event and its version are taken under the lock, which is released before posting, so
        // the loop never waits on it.
        hold.unlock();
        net::post(loop, [this, event = std::move(event), version, news] { Broadcast(event, version, news); });
        hold.lock();
    }
    hold.unlock();
    // Once the station closes or the watcher is stopped, every live stream is ended on the loop
    // and the list emptied.
    net::post(loop, [this] {
        for (auto& weak : eventStreams) {
            if (auto stream = weak.lock()) {
                stream->EndStream();
            }
        }
        eventStreams.clear();
    });
}

Servers* StartServing(Station& station, Access& access, const std::vector<std::string>& addresses, int& port,
                      std::string& failure) {
    auto servers = std::make_unique<Servers>(station, access);
    for (const std::string& address : addresses) {
        // A bracketed IPv6 literal is bound without its brackets, so "[::1]" binds "::1".
        const std::string bindAddress =
            address.size() > 2 && address.front() == '[' ? address.substr(1, address.size() - 2) : address;
        beast::error_code error;
        tcp::endpoint endpoint;
        // A literal address is used directly; anything else is resolved as a passive name, and its
        // first endpoint is taken.
        const auto ip = net::ip::make_address(bindAddress, error);
        if (!error) {
            endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
        } else {
            tcp::resolver resolver(servers->loop);
            const auto found =
                resolver.resolve(bindAddress, std::to_string(port), tcp::resolver::passive, error);
            if (!error && !found.empty()) {
                endpoint = found.begin()->endpoint();
            }
        }
        tcp::acceptor acceptor(servers->loop);
        if (!error) {
            acceptor.open(endpoint.protocol(), error);
        }
        if (!error) {
            // Our own socket options: the port stays ours alone (no SO_REUSEPORT, no shared port).
            platform::PrepareListeningSocket(static_cast<intptr_t>(acceptor.native_handle()));
            platform::KeepSocketFromChildren(static_cast<intptr_t>(acceptor.native_handle()));
            acceptor.bind(endpoint, error);
        }
        if (!error) {
            acceptor.listen(net::socket_base::max_listen_connections, error);
        }
        if (error) {
            // A failing "[::1]" is skipped only when IPv6 is unavailable and another acceptor is
            // already bound. Every other failure ends the start with the address in failure.
            if (address == "[::1]" && !servers->acceptors.empty() && !platform::Ipv6Available()) {
                continue;
            }
            failure = address;
            return nullptr;
        }
        // With port 0, the first bound acceptor's port is used for the remaining addresses and for
        // every host entry.
        if (port == 0) {
            port = acceptor.local_endpoint().port();
        }
        access.hosts.push_back(address + ":" + std::to_string(port));
        servers->acceptors.push_back(std::move(acceptor));
    }
    access.hosts.push_back("localhost:" + std::to_string(port));
    access.pageAddress = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Without a start file nothing is accepted. The unique_ptr frees the Servers on return.
    if (!IssueCode(access)) {
        failure = "the start file " + access.startFile.string();
        return nullptr;
    }
    for (tcp::acceptor& acceptor : servers->acceptors) {
        servers->Accept(acceptor);
    }
    servers->Renew();
    Servers* s = servers.get();
    // The threads start last, after the acceptors and the renewal timer are armed. Ownership
    // passes to the caller, who hands it back to StopServing.
    servers->loopThread = std::thread([s] { s->loop.run(); });
    servers->watcher = std::thread([s] { s->Watch(); });
    return servers.release();
}

// A null pointer is ignored. The watcher is told to stop under station.lock and joined first, so
// it posts nothing once the loop stops. The loop thread follows, then the handler pool, before the
// Servers is deleted.
void StopServing(Servers* servers) {
    if (servers == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(servers->station.lock);
        servers->watcherStop = true;
        servers->station.changed.notify_all();
    }
    servers->watcher.join();
    servers->loop.stop();
    servers->loopThread.join();
    servers->handlers.join();
    delete servers;
}

} // namespace station
