#pragma once
// The memory figures a run shows: the process's footprint, the memory the
// system still has available, and the machine's physical memory, read from
// /proc. Stateless; callable from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::operations {

class MemoryMonitor {
public:
    MemoryMonitor() = delete;

    // The footprint: anonymous resident memory plus swapped-out memory
    // (RssAnon + VmSwap of /proc/self/status), which is what the process
    // itself costs the machine; mapped files are left out. Nothing when the
    // file cannot be read or holds neither field; a missing field counts 0.
    [[nodiscard]] static std::optional<std::uint64_t> footprint();
    // footprint(), or 0.
    [[nodiscard]] static std::uint64_t currentBytes();
    // MemAvailable of /proc/meminfo (MemFree is near 0 on a busy machine
    // that caches files); 0 when it cannot be read.
    [[nodiscard]] static std::uint64_t systemAvailableBytes();
    // MemTotal of /proc/meminfo; 0 when it cannot be read.
    [[nodiscard]] static std::uint64_t machineBytes();

    // The parsing behind them, for the texts of those files.
    [[nodiscard]] static std::optional<std::uint64_t> footprintFromStatus(std::string_view status);
    // The value of a "Name:   123 kB" line in bytes, or nothing.
    [[nodiscard]] static std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view name);
};

}  // namespace tolvane::operations
