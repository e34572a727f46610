#pragma once
// One history entry as the history-log window reads it: a plain copy of the
// stored record, so lists of them can be read on a worker and shared.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::views {

struct LogRow {
    std::string id;  // the entry's UUID text
    std::chrono::system_clock::time_point executedAt;
    std::string operation;   // "compress" or "decompress"
    std::string targetPath;  // UTF-8 text of the path
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;
    std::string algorithm;
    std::int64_t durationMs = 0;
    bool success = false;
    std::optional<std::string> errorMessage;
};

}  // namespace tolvane::views
