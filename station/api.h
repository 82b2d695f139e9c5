// The console's HTTP side: the page, the JSON API and its events, and the checks every request passes.
#pragma once

#include "station/station.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace station {

struct Access {
    std::string token;
    std::vector<std::string> hosts; // what Host may say: "127.0.0.1:4770", "[::1]:4770", ...
};

// The station as the page sees it (call with the lock held).
nlohmann::json Snapshot(const Station& station);

enum class Refusal { None, ForeignHost, ForeignOrigin, NoToken, WrongToken, NotJson };

// Whether a request may be answered. `token` is what the request carries: the header, else the cookie.
// A change (POST) must carry the token in the header and be JSON, which no form of another site can send.
Refusal CheckRequest(const Access& access, const std::string& method, const std::string& host,
                     const std::string& origin, const std::string& headerToken,
                     const std::string& cookieToken, const std::string& contentType);

// The page and the API on the given addresses ("127.0.0.1", "[::1]", a --listen address), all on one
// port (0: the first free one, then the same for the others), until StopServing. Each address becomes
// one that Host may name. [::1] is left out where the system has no IPv6. Null, with the reason, when
// an address cannot be had.
struct Servers;
Servers* StartServing(Station& station, Access& access, const std::vector<std::string>& addresses, int& port,
                      std::string& failure);
void StopServing(Servers* servers);

} // namespace station
