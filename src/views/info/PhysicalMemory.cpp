/*
 * Reads the machine's memory size from /proc/meminfo and turns it into display text. Parsing is
 * kept apart from file access, so memTotalBytes() works on any text in that format.
 */
#include "views/info/PhysicalMemory.h"

#include "support/Format.h"

#include <QFile>

#include <charconv>
#include <limits>

namespace tolvane::views {

std::optional<std::uint64_t> memTotalBytes(std::string_view meminfo) {
    constexpr std::string_view label = "MemTotal:";
    std::size_t at = 0;
    while (at < meminfo.size()) {
        // A last line without a line feed makes find() return npos, which is cut to the text's
        // end; `at` then passes the end and the loop stops.
        const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(label)) {
            continue;
        }
        line.remove_prefix(label.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        std::uint64_t kib = 0;
        // from_chars skips no blanks, hence the loop above, and stops at the first non-digit:
        // "16384000 kB" gives 16384000, returned as 16777216000 bytes.
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (error != std::errc{} || rest == line.data()) {
            return std::nullopt;
        }
        constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
        // Dividing the limit avoids an overflow in the test itself; a product too large for 64
        // bits becomes the largest value.
        return kib > largest / 1024 ? largest : kib * 1024;
    }
    return std::nullopt;
}

std::uint64_t readPhysicalMemory() {
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // /proc files report a size of 0; readAll() reads on to the end regardless.
    const QByteArray text = file.readAll();
    // 0 stands for an unknown size, whether the file or a readable entry is lacking.
    return memTotalBytes(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))).value_or(0);
}

QString physicalMemoryText(std::uint64_t bytes) {
    constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Limited first, since a larger value would turn negative in the signed type.
    const auto count = static_cast<std::int64_t>(std::min(bytes, largestSigned));
    return QString::fromStdString(support::formatBytes(count));
}

}  // namespace tolvane::views
