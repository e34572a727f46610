#pragma once
// The stop-list transport over libcurl: one ephemeral easy handle per request
// with no cookie engine, no cache and no stored credentials (no .netrc), the
// request's headers and timeout, redirects followed over https only (every
// hop), the final URL reported, reading stopped once the body passes the
// request's limit, and the transfer aborted promptly once stop is requested.
// Thread-safe: concurrent requests use separate handles.

#include "gate/StatusTransport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::gate {

// curl_global_init, once per process. Call at start before any other thread
// exists; later calls do nothing.
void initializeNetworking();

class CurlStatusTransport final : public StatusTransport {
public:
    // For tests only: reach the maker's host at a local address and trust a
    // certificate authority made for the test.
    struct TestRouting {
        std::vector<std::string> connectTo;              // CURLOPT_CONNECT_TO entries "host:port:address:port"
        std::filesystem::path certificateAuthorityFile;  // empty: the system's authorities
    };

    CurlStatusTransport() = default;
    explicit CurlStatusTransport(TestRouting routing) : m_routing(std::move(routing)) {}

    StatusResponse data(const StatusRequest& request, std::stop_token stop) override;

private:
    std::optional<TestRouting> m_routing;
};

}  // namespace tolvane::gate
