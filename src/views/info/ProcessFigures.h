#pragma once
// Figures of the running process read from /proc, split into readers of the
// kernel's text so they can be checked on any text.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::views {

// Resident bytes from the text of /proc/self/statm (its second field, in
// pages, times `pageSize`); 0 when the text does not hold that field.
[[nodiscard]] std::uint64_t residentBytesFromStatm(std::string_view statm, std::int64_t pageSize);

// When the process started, from the text of /proc/self/stat (field 22, the
// start in clock ticks after boot), the ticks per second and the text of
// /proc/stat (its "btime" line, the boot in seconds since 1970). The command
// name in field 2 may hold blanks and parentheses, so fields are counted
// after the last ")". Nothing when a piece is missing or malformed.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> processStartFromProc(std::string_view selfStat,
                                                                                        std::int64_t clockTicks,
                                                                                        std::string_view systemStat);

// The running process's resident bytes and start, read from /proc now.
[[nodiscard]] std::uint64_t currentResidentBytes();
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> currentProcessStart();

// "%1 時間 %2 分 %3 秒", "%1 分 %2 秒" or "%1 秒" for a running time in
// seconds, truncated toward zero; hours are not carried into days.
[[nodiscard]] QString formatUptime(double seconds);

}  // namespace tolvane::views
