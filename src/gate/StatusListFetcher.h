#pragma once
// Keeps the stored copy of the stop list (status-fetched.json) up to date:
// one call downloads status.json from the maker's site within a time limit,
// checks the response and the document, and replaces the stored copy
// atomically. It reports a StatusFetchResult and never throws.
//
// A fetcher holds no mutable state; copies share the transport and may be
// used from any thread.

#include "gate/Bytes.h"
#include "gate/StatusFetchResult.h"
#include "gate/StatusTransport.h"
#include "gate/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tolvane::gate {

class StatusListFetcher {
public:
    static constexpr std::string_view userAgent = "Brisma";
    static constexpr std::string_view acceptLanguage = "*";
    static constexpr std::int64_t maxResponseBytes = 65536;
    // Bodies are read no further than this; up to here a too-large body
    // is reported with its exact size.
    static constexpr std::int64_t bodyReadLimit = 1024 * 1024;
    static constexpr std::string_view enabledDefaultsKey = "statusCheckEnabled";
    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr std::chrono::seconds guiTimeout{10};
    static constexpr std::chrono::seconds cliTimeout{5};
    static constexpr std::chrono::seconds refreshInterval{86400};

    // <data directory>/status-fetched.json
    [[nodiscard]] static std::filesystem::path defaultStoreURL();

    // Without `defaults`, fetching is always on.
    StatusListFetcher(std::shared_ptr<StatusTransport> transport, std::filesystem::path storeURL,
                      std::optional<UserDefaults> defaults);

    // Races the transport against `timeout` on the continuous clock (a
    // request for `cancel` ends the race like the time limit) and returns
    // only after the transport has given up. Blocks its thread.
    [[nodiscard]] StatusFetchResult fetchAndStore(std::chrono::nanoseconds timeout, std::stop_token cancel = {}) const;

    // The stored copy's bytes (unparsed), or nothing when there is none or it
    // cannot be read (logged).
    [[nodiscard]] std::optional<Bytes> loadStored() const;

    // No value or one that is not a boolean: on.
    [[nodiscard]] static bool isEnabled(const UserDefaults& defaults);

    // GET of the endpoint with the two headers and a 60-second timeout.
    [[nodiscard]] static StatusRequest makeRequest();

    [[nodiscard]] const std::filesystem::path& storeURL() const { return m_storeURL; }

private:
    [[nodiscard]] StatusFetchResult judge(StatusResponse response) const;

    std::shared_ptr<StatusTransport> m_transport;
    std::filesystem::path m_storeURL;
    std::optional<UserDefaults> m_defaults;
};

}  // namespace tolvane::gate
