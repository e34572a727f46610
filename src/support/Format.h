#pragma once
// Byte counts and dates as the user sees them.

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane::support {

// Up to 999 (in magnitude) the count and " B"; above, the file-size style:
// decimal units (1 KB = 1000 B), KB without a fraction, MB with one digit,
// GB and larger with two, trailing fraction zeros dropped ("1 MB", "1.5 MB").
[[nodiscard]] std::string formatBytes(std::int64_t count);

// The exact count with "," grouping under any locale, then " Bytes".
[[nodiscard]] std::string formatExactBytes(std::int64_t count);

// "yyyy/MM/dd HH:mm" and "yyyy/MM/dd" in the local time zone, 24-hour clock.
[[nodiscard]] std::string formatDateTime(std::chrono::system_clock::time_point time);
[[nodiscard]] std::string formatDate(std::chrono::system_clock::time_point time);

}  // namespace tolvane::support
