#pragma once
// Small helpers shared by the gate's tests.

#include "gate/Bytes.h"
#include "support/Log.h"

#include <string>
#include <vector>

namespace tolvane::gate::testing {

// The messages logged on `category` since the last clearLogEntries().
inline std::vector<std::string> loggedMessages(support::LogCategory category) {
    std::vector<std::string> messages;
    for (const support::LogEntry& entry : support::logEntries()) {
        if (entry.category == category) {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

}  // namespace tolvane::gate::testing

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace tolvane::gate::testing {

// A fresh directory under the temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tolvane-gate-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A valid stop list of exactly `size` bytes (padded with an ignored member).
inline std::string paddedStatusDocument(long long serial, std::size_t size) {
    const std::string head = R"({"schema": 1, "serial": )" + std::to_string(serial) + R"(, "pad": ")";
    const std::string tail = "\"}";
    if (size < head.size() + tail.size()) {
        throw std::logic_error("document too small");
    }
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace tolvane::gate::testing

#include "gate/StatusFetchResult.h"

#include <ostream>

namespace tolvane::gate {
// Readable values in test failures.
inline void PrintTo(const StatusFetchResult& result, std::ostream* out) { *out << textForm(result); }
}  // namespace tolvane::gate
