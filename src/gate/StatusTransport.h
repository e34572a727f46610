#pragma once
// How the stop list is downloaded: a small interface so that tests can take
// the network's place. CurlStatusTransport is the real one.

#include "gate/Bytes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::gate {

struct StatusRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::seconds timeout{60};
    // The transport stops reading a body once it has passed this many bytes
    // (a hostile server cannot fill memory) and reports what it received.
    std::int64_t bodyReadLimit = 0;
};

struct StatusResponse {
    Bytes body;                              // longer than bodyReadLimit only when reading was stopped there
    std::optional<std::string> url;          // the final URL, after redirects
    std::optional<std::int64_t> statusCode;  // nothing: not an HTTP response
};

// A transport failure; what() is the full text the fetcher reports.
class StatusTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StatusTransport {
public:
    virtual ~StatusTransport() = default;

    // Blocks until the response arrives or the transfer fails (throwing
    // StatusTransportError). Must give up promptly once `stop` is requested;
    // what it returns or throws then is thrown away. Called from any thread,
    // possibly several at once.
    virtual StatusResponse data(const StatusRequest& request, std::stop_token stop) = 0;
};

}  // namespace tolvane::gate
