#pragma once
// History rows for the history-log window's tests.

#include "views/info/LogRow.h"

#include <chrono>
#include <string>

namespace tolvane::views::testing {

// A fixed instant: 2026-01-02 03:04:05 UTC (12:04 in Tokyo).
inline std::chrono::system_clock::time_point baseTime() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
}

// A successful compression `minutesAgo` before baseTime().
inline LogRow row(std::string id, int minutesAgo, std::string operation = "compress", std::string path = "/v/a",
                  bool success = true) {
    LogRow r;
    r.id = std::move(id);
    r.executedAt = baseTime() - std::chrono::minutes(minutesAgo);
    r.operation = std::move(operation);
    r.targetPath = std::move(path);
    r.sizeBefore = 2000;
    r.sizeAfter = 500;
    r.algorithm = "LZFSE";
    r.durationMs = 12;
    r.success = success;
    return r;
}

}  // namespace tolvane::views::testing
