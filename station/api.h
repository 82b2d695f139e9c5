// The console's HTTP side: the page, the JSON API and its events, the checks every request passes, and
// the session's credential with the one-time codes that hand it to the operator's browser.
#pragma once

#include "station/station.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace station {

// A start code is refused once used, or once older than this.
inline constexpr auto codeLifetime = std::chrono::seconds(60);

struct Access {
    std::string token;              // the session's credential: sent in the X-KORV-Token header
    std::vector<std::string> hosts; // what Host may say: "127.0.0.1:4770", "[::1]:4770", ...
    std::filesystem::path startFile; // the page the browser is opened on (0600): a fresh code in each
    std::string pageAddress;         // http://127.0.0.1:PORT/ (StartServing sets it)
    struct Code {
        std::string text;
        std::chrono::steady_clock::time_point issued;
        bool used = false;
    };
    std::mutex codesLock; // guards codes
    std::vector<Code> codes;
};

// Hex digits of `bytes` random bytes; empty when the system gives none.
std::string RandomHex(size_t bytes);

// A new one-time code, written into the start file: a page that takes the browser to the console's page
// with the code in the address's fragment (which no request carries). False when it cannot be written.
bool IssueCode(Access& access);

enum class CodeCheck { Good, Unknown, Used, Expired };
// Whether `code` may be exchanged for the credential; a good one is used by this call.
CodeCheck TakeCode(Access& access, const std::string& code, std::chrono::steady_clock::time_point now);

// The station as the page sees it (call with the lock held).
nlohmann::json Snapshot(const Station& station);

enum class Refusal { None, ForeignHost, ForeignOrigin, NoToken, WrongToken, NotJson };

// Whether an API request may be answered. `headerToken` is what its X-KORV-Token header carries. A
// change (POST) must also be JSON, which no form of another site can send.
Refusal CheckRequest(const Access& access, const std::string& method, const std::string& host,
                     const std::string& origin, const std::string& headerToken, const std::string& contentType);

// The page and the API on the given addresses ("127.0.0.1", "[::1]", a --listen address), all on one
// port (0: the first free one, then the same for the others), until StopServing: one event loop with a
// deadline on every read and write, the request head and body bounded, connections and event streams
// capped; the handlers that touch the station run on a few threads of their own. Each address becomes
// one that Host may name. [::1] is left out where the system has no IPv6. Writes the first start code.
// Null, with the reason, when an address cannot be had.
struct Servers;
Servers* StartServing(Station& station, Access& access, const std::vector<std::string>& addresses, int& port,
                      std::string& failure);
void StopServing(Servers* servers);

} // namespace station
