/*
 * Reads memory figures from /proc as text and turns them into bytes. Each query reads its file
 * anew and hands the text to kilobyteField, which picks out one line by name; the footprint adds
 * two such fields. Failures travel up as nullopt, and the functions returning a plain number turn
 * them into 0.
 */
#include "operations/MemoryMonitor.h"

#include "support/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace tolvane::operations {

namespace {

// The whole of a small /proc file, read with one descriptor and no stream
// objects; nothing when it cannot be opened or read.
std::optional<std::string> readProcFile(const char* path) {
    const support::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        // Read until end of file, since /proc files don't report a usable size beforehand. One
        // call may return only part of the text, so just the n bytes received are appended.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::uint64_t> MemoryMonitor::kilobyteField(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's end; `at` then passes the size and the
        // loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The length check keeps line[name.size()] in range, and the colon rules out longer names
        // that merely begin with this one.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') {
            continue;
        }
        line.remove_prefix(name.size() + 1);
        const std::size_t digits = line.find_first_not_of(" \t");
        if (digits == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(digits);
        std::uint64_t kilobytes = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        // Parsing stops at the first non-digit, so the unit is not looked at: "123 kB" gives 123 *
        // 1024 = 125952. The bound keeps that multiplication from wrapping.
        if (error != std::errc() || kilobytes > UINT64_MAX / 1024) {
            return std::nullopt;
        }
        return kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> MemoryMonitor::footprintFromStatus(std::string_view status) {
    const std::optional<std::uint64_t> anonymous = kilobyteField(status, "RssAnon");
    const std::optional<std::uint64_t> swapped = kilobyteField(status, "VmSwap");
    if (!anonymous && !swapped) {
        return std::nullopt;
    }
    return anonymous.value_or(0) + swapped.value_or(0);
}

std::optional<std::uint64_t> MemoryMonitor::footprint() {
    const std::optional<std::string> status = readProcFile("/proc/self/status");
    return status ? footprintFromStatus(*status) : std::nullopt;
}

std::uint64_t MemoryMonitor::currentBytes() {
    return footprint().value_or(0);
}

std::uint64_t MemoryMonitor::systemAvailableBytes() {
    const std::optional<std::string> meminfo = readProcFile("/proc/meminfo");
    return meminfo ? kilobyteField(*meminfo, "MemAvailable").value_or(0) : 0;
}

std::uint64_t MemoryMonitor::machineBytes() {
    const std::optional<std::string> meminfo = readProcFile("/proc/meminfo");
    return meminfo ? kilobyteField(*meminfo, "MemTotal").value_or(0) : 0;
}

}  // namespace tolvane::operations
