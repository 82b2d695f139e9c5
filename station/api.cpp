#include "station/api.h"

#include "station/page_files.h"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace station {

namespace {

using nlohmann::json;

constexpr const char* tokenHeader = "X-KORV-Token";
constexpr const char* tokenCookie = "korv_token";
// Longer parts' serials are no barcode.
constexpr size_t partMaxLength = 64;
// How long an event stream stays silent before a comment keeps it open.
constexpr auto eventKeepAlive = std::chrono::seconds(15);

// Compares without stopping at the first difference, so that timing tells nothing of the token.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size() || token.empty()) {
        return false;
    }
    unsigned difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t start = 0;
    while (start < cookies.size()) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) {
            end = cookies.size();
        }
        std::string pair = cookies.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

// What the tile says: the run's outcome, or why the board cannot run.
const char* TileState(const Board& board) {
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
    return json(text);
}

void Reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
    Reply(response, status, json{{"error", why}});
}

const char* RefusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return "";
    case Refusal::ForeignHost:
        return "this console answers only requests addressed to itself";
    case Refusal::ForeignOrigin:
        return "this console answers only its own page";
    case Refusal::NoToken:
        return "no token: open the address the console printed";
    case Refusal::WrongToken:
        return "wrong token: open the address the console printed";
    case Refusal::NotJson:
        return "a change must be a JSON POST carrying the token in its X-KORV-Token header";
    }
    return "";
}

bool ParseBody(const httplib::Request& request, httplib::Response& response, json& body) {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Refuse(response, 400, "the body is not a JSON object");
        return false;
    }
    return true;
}

std::string StringField(const json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const char* StartText(StartResult result) {
    switch (result) {
    case StartResult::Started:
        return "";
    case StartResult::NothingToStart:
        return "no board is free to start";
    case StartResult::UnknownBoard:
        return "no such board";
    case StartResult::UnknownGolden:
        return "no such golden file: choose one the console lists";
    case StartResult::GoldenNotUsable:
        return "the golden file has exceptions: engineering must fix it first";
    case StartResult::Busy:
        return "the board is running, in use or unplugged";
    }
    return "";
}

void SecurityHeaders(httplib::Response& response) {
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                        "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Frame-Options", "DENY");
}

void Routes(httplib::Server& server, Station& station, const Access& access) {
    server.set_pre_routing_handler(
        [&station, &access](const httplib::Request& request, httplib::Response& response) {
            SecurityHeaders(response);
            const std::string host = request.get_header_value("Host");
            const std::string origin = request.get_header_value("Origin");
            const std::string cookie = CookieValue(request.get_header_value("Cookie"), tokenCookie);
            const std::string header = request.get_header_value(tokenHeader);
            // The first visit: the printed address carries the token; a cookie keeps it off the address bar.
            if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
                const Refusal refusal =
                    CheckRequest(access, "GET", host, origin, request.get_param_value("token"), "", "");
                if (refusal != Refusal::None) {
                    Refuse(response,
                           refusal == Refusal::ForeignHost || refusal == Refusal::ForeignOrigin ? 403 : 401,
                           RefusalText(refusal));
                    return httplib::Server::HandlerResponse::Handled;
                }
                response.set_header("Set-Cookie", std::string(tokenCookie) + "=" + access.token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
                response.set_redirect("/", 303);
                return httplib::Server::HandlerResponse::Handled;
            }
            const Refusal refusal = CheckRequest(access, request.method, host, origin, header, cookie,
                                                 request.get_header_value("Content-Type"));
            if (refusal != Refusal::None) {
                const bool auth = refusal == Refusal::NoToken || refusal == Refusal::WrongToken;
                Refuse(response, auth ? 401 : 403, RefusalText(refusal));
                return httplib::Server::HandlerResponse::Handled;
            }
            (void)station;
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Get("/", [&access](const httplib::Request&, httplib::Response& response) {
        std::string page(pageHtml);
        const std::string mark = "@TOKEN@";
        page.replace(page.find(mark), mark.size(), access.token);
        response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/station.css", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(pageCss, "text/css; charset=utf-8");
    });
    server.Get("/station.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(pageJs, "text/javascript; charset=utf-8");
    });

    const auto snapshotOf = [&station](const char* key) {
        return [&station, key](const httplib::Request&, httplib::Response& response) {
            json snapshot;
            {
                std::lock_guard<std::mutex> hold(station.lock);
                snapshot = Snapshot(station);
            }
            Reply(response, 200, key == nullptr ? snapshot : json{{key, snapshot[key]}});
        };
    };
    server.Get("/api/state", snapshotOf(nullptr));
    server.Get("/api/boards", snapshotOf("boards"));
    server.Get("/api/golden", snapshotOf("golden"));
    server.Get("/api/results", snapshotOf("results"));

    server.Get("/api/events", [&station](const httplib::Request&, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> hold(station.lock);
            ++station.pages;
            station.changed.notify_all();
        }
        auto sent = std::make_shared<uint64_t>(0);
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&station, sent](size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> hold(station.lock);
                const bool news = station.changed.wait_for(
                    hold, eventKeepAlive, [&] { return station.closing || station.version != *sent; });
                if (station.closing) {
                    return false;
                }
                std::string event;
                if (news) {
                    *sent = station.version;
                    event = "event: state\ndata: " +
                            Snapshot(station).dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
                } else {
                    event = ": still here\n\n";
                }
                hold.unlock();
                return sink.is_writable() && sink.write(event.data(), event.size());
            },
            [&station](bool) {
                std::lock_guard<std::mutex> hold(station.lock);
                --station.pages;
            });
    });

    server.Post("/api/start", [&station](const httplib::Request& request, httplib::Response& response) {
        json body;
        if (!ParseBody(request, response, body)) {
            return;
        }
        Job job = Job::ProgramVerify;
        if (!JobFromName(StringField(body, "job").empty() ? "program" : StringField(body, "job"), job)) {
            Refuse(response, 400, "job: program, verify or find");
            return;
        }
        // The boards as they are now: one unplugged since the last scan is not started. A scan that
        // hangs holds up no start.
        RefreshBoards(station, std::chrono::seconds(3));
        std::vector<std::string> started;
        const StartResult result =
            StartJob(station, job, StringField(body, "golden"), StringField(body, "board"), started);
        if (result != StartResult::Started) {
            Refuse(response,
                   result == StartResult::UnknownBoard || result == StartResult::UnknownGolden ? 404 : 409,
                   StartText(result));
            return;
        }
        Reply(response, 200, json{{"started", started}});
    });
    server.Post("/api/stop", [&station](const httplib::Request& request, httplib::Response& response) {
        json body;
        if (!ParseBody(request, response, body)) {
            return;
        }
        const std::string board = StringField(body, "board");
        if (!StopRuns(station, board, "stopped from the console")) {
            Refuse(response, 409, "no run to stop");
            return;
        }
        Reply(response, 200, json{{"stopping", board.empty() ? "all" : board}});
    });
    server.Post("/api/part", [&station](const httplib::Request& request, httplib::Response& response) {
        json body;
        if (!ParseBody(request, response, body)) {
            return;
        }
        const std::string part = StringField(body, "part");
        const bool printable = std::all_of(part.begin(), part.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        });
        if (part.size() > partMaxLength || !printable) {
            Refuse(response, 400, "a part's serial is up to 64 printable characters");
            return;
        }
        if (!SetPart(station, StringField(body, "board"), part)) {
            Refuse(response, 404, "no such board");
            return;
        }
        Reply(response, 200, json{{"part", part}});
    });
}

} // namespace

json Snapshot(const Station& station) {
    json boards = json::array();
    for (const Board& board : station.boards) {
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
                           {"outcome", Text(result.outcome)},
                           {"why", Text(result.why)}});
    }
    const int total = station.passed + station.failed;
    return json{{"boards", boards},
                {"golden", golden},
                {"results", results},
                {"counters",
                 {{"passed", station.passed},
                  {"failed", station.failed},
                  {"yield", total == 0 ? json(nullptr) : json(station.passed * 1000 / total / 10.0)}}},
                {"running", station.activeRuns > 0},
                {"version", station.version}};
}

Refusal CheckRequest(const Access& access, const std::string& method, const std::string& host,
                     const std::string& origin, const std::string& headerToken,
                     const std::string& cookieToken, const std::string& contentType) {
    if (std::find(access.hosts.begin(), access.hosts.end(), host) == access.hosts.end()) {
        return Refusal::ForeignHost;
    }
    if (!origin.empty() && std::none_of(access.hosts.begin(), access.hosts.end(),
                                        [&](const std::string& h) { return origin == "http://" + h; })) {
        return Refusal::ForeignOrigin;
    }
    const std::string& token = headerToken.empty() ? cookieToken : headerToken;
    if (token.empty()) {
        return Refusal::NoToken;
    }
    if (!SameToken(token, access.token)) {
        return Refusal::WrongToken;
    }
    if (method != "GET" && method != "HEAD") {
        const bool json = contentType == "application/json" || contentType.rfind("application/json;", 0) == 0;
        if (!json || !SameToken(headerToken, access.token)) {
            return Refusal::NotJson;
        }
    }
    return Refusal::None;
}

struct Servers {
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;
};

Servers* StartServing(Station& station, Access& access, const std::vector<std::string>& addresses, int& port,
                      std::string& failure) {
    auto servers = std::make_unique<Servers>();
    for (const std::string& address : addresses) {
        auto server = std::make_unique<httplib::Server>();
        // Our own socket options: httplib's default lets a second program share the port.
        server->set_socket_options([](socket_t socket) { platform::PrepareListeningSocket(socket); });
        // One thread per open page's event stream, besides those answering.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        server->set_keep_alive_max_count(1000);
        server->set_payload_max_length(64 * 1024);
        Routes(*server, station, access);
        const std::string bindAddress =
            address.size() > 2 && address.front() == '[' ? address.substr(1, address.size() - 2) : address;
        if (port == 0) {
            port = server->bind_to_any_port(bindAddress);
            if (port <= 0) {
                port = 0;
                failure = address;
                return nullptr;
            }
        } else if (!server->bind_to_port(bindAddress, port)) {
            if (address == "[::1]" && !servers->servers.empty() && !platform::Ipv6Available()) {
                continue;
            }
            failure = address;
            return nullptr;
        }
        access.hosts.push_back(address + ":" + std::to_string(port));
        servers->servers.push_back(std::move(server));
    }
    access.hosts.push_back("localhost:" + std::to_string(port));
    for (auto& server : servers->servers) {
        httplib::Server* s = server.get();
        servers->threads.emplace_back([s] { s->listen_after_bind(); });
    }
    return servers.release();
}

void StopServing(Servers* servers) {
    if (servers == nullptr) {
        return;
    }
    for (auto& server : servers->servers) {
        server->stop();
    }
    for (std::thread& thread : servers->threads) {
        thread.join();
    }
    delete servers;
}

} // namespace station
