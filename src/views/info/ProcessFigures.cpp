/*
 * Turns the kernel's /proc text into the resident memory and the start time of the running
 * process, and words a running time for display. The functions for the current process read the
 * files and the system's page size or tick rate, then hand them to a parser that opens no file
 * itself. Both parsers split text with fields() and convert with number(), so an unreadable file
 * arrives as empty text and ends as 0 or nothing.
 */
#include "views/info/ProcessFigures.h"

#include <QCoreApplication>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace tolvane::views {

namespace {

// The views point into `text`, so its storage must outlive the result. Runs of separators yield no
// empty fields, and blank text yields an empty vector.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\t') {
            ++i;
        }
        if (i > start) {
            result.push_back(text.substr(start, i - start));
        }
    }
    return result;
}

// The whole text must be the number: "12x" stops from_chars early and is refused, as is a value
// too large for T.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Files under /proc report a size of 0, so the text is read to its end instead of being sized
// first.
std::string readWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::uint64_t residentBytesFromStatm(std::string_view statm, std::int64_t pageSize) {
    const std::vector<std::string_view> parts = fields(statm);
    if (parts.size() < 2 || pageSize <= 0) {
        return 0;
    }
    const std::optional<std::uint64_t> pages = number<std::uint64_t>(parts[1]);
    // Dividing first keeps the product below from wrapping. With a page size of 4096, "5000 1200"
    // gives 1200 * 4096 = 4915200 bytes.
    if (!pages || *pages > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(pageSize)) {
        return 0;
    }
    return *pages * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::chrono::system_clock::time_point> processStartFromProc(std::string_view selfStat,
                                                                          std::int64_t clockTicks,
                                                                          std::string_view systemStat) {
    const std::size_t close = selfStat.rfind(')');
    if (close == std::string_view::npos || clockTicks <= 0) {
        return std::nullopt;
    }
    // After the command name come field 3 (the state) onwards, so field 22
    // is the 20th.
    const std::vector<std::string_view> after = fields(selfStat.substr(close + 1));
    // after[0] is field 3, so after[19] is field 22, and at least 20 fields must follow the
    // parenthesis.
    constexpr std::size_t startIndex = 22 - 3;
    if (after.size() <= startIndex) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> ticks = number<std::uint64_t>(after[startIndex]);
    if (!ticks) {
        return std::nullopt;
    }
    std::optional<std::int64_t> bootSeconds;
    std::size_t lineStart = 0;
    while (lineStart < systemStat.size() && !bootSeconds) {
        std::size_t lineEnd = systemStat.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = systemStat.size();
        }
        const std::vector<std::string_view> line = fields(systemStat.substr(lineStart, lineEnd - lineStart));
        if (line.size() == 2 && line[0] == "btime") {
            bootSeconds = number<std::int64_t>(line[1]);
            // A btime line with a bad number ends the search; later lines are not tried.
            if (!bootSeconds) {
                return std::nullopt;
            }
        }
        lineStart = lineEnd + 1;
    }
    if (!bootSeconds) {
        return std::nullopt;
    }
    // Floating-point division keeps the part of a second: 12345 ticks at 100 per second are 123.45
    // s.
    const auto sinceBoot = std::chrono::duration<double>(static_cast<double>(*ticks) / static_cast<double>(clockTicks));
    return std::chrono::system_clock::time_point(std::chrono::seconds(*bootSeconds)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceBoot);
}

std::uint64_t currentResidentBytes() {
    return residentBytesFromStatm(readWhole("/proc/self/statm"), ::sysconf(_SC_PAGESIZE));
}

std::optional<std::chrono::system_clock::time_point> currentProcessStart() {
    return processStartFromProc(readWhole("/proc/self/stat"), ::sysconf(_SC_CLK_TCK), readWhole("/proc/stat"));
}

QString formatUptime(double seconds) {
    const double truncated = std::trunc(seconds);
    // Casting NaN, an infinity or a value outside the 64-bit range would be undefined, so these
    // count as 0.
    const std::int64_t s =
        std::isfinite(truncated) && std::abs(truncated) < 9.0e18 ? static_cast<std::int64_t>(truncated) : 0;
    // For example, 3725 gives 3725 / 3600 = 1 hour, 125 / 60 = 2 minutes and 5 seconds.
    if (s >= 3600) {
        return QCoreApplication::translate("AboutDiagnostics", "%1 時間 %2 分 %3 秒")
            .arg(s / 3600)
            .arg((s % 3600) / 60)
            .arg(s % 60);
    }
    if (s % 3600 < 60) {
        return QCoreApplication::translate("AboutDiagnostics", "%1 秒").arg(s % 60);
    }
    return QCoreApplication::translate("AboutDiagnostics", "%1 分 %2 秒").arg((s % 3600) / 60).arg(s % 60);
}

}  // namespace tolvane::views
