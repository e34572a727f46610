#pragma once
// What one stop-list fetch came to. Fetching never throws; it returns one of these.

#include <cstdint>
#include <string>
#include <variant>

namespace tolvane::gate {

struct StatusFetchFailure {
    struct HttpStatus {
        std::int64_t code;
        bool operator==(const HttpStatus&) const = default;
    };
    struct TooLarge {
        std::int64_t bytes;
        bool operator==(const TooLarge&) const = default;
    };
    struct Network {
        std::string text;
        bool operator==(const Network&) const = default;
    };
    struct StoreFailed {
        std::string text;
        bool operator==(const StoreFailed&) const = default;
    };
    struct NotHTTPS {
        bool operator==(const NotHTTPS&) const = default;
    };
    struct InvalidContent {
        bool operator==(const InvalidContent&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };

    std::variant<HttpStatus, TooLarge, Network, StoreFailed, NotHTTPS, InvalidContent, TimedOut> value;

    bool operator==(const StatusFetchFailure&) const = default;
};

struct StatusFetchResult {
    struct Updated {
        std::int64_t serial;
        bool operator==(const Updated&) const = default;
    };
    struct Failed {
        StatusFetchFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Disabled {
        bool operator==(const Disabled&) const = default;
    };

    std::variant<Updated, Failed, Disabled> value;

    bool operator==(const StatusFetchResult&) const = default;
};

// The case name, with its value in parentheses: httpStatus(404),
// tooLarge(bytes: 65537), network("..."), notHTTPS.
[[nodiscard]] std::string textForm(const StatusFetchFailure& failure);
[[nodiscard]] std::string textForm(const StatusFetchResult& result);

// A text in double quotes with backslash escapes, as logs show values.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace tolvane::gate
