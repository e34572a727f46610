#pragma once
// The machine's physical memory as the settings window shows it.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tolvane::views {

// Gives the physical memory in bytes; replaced in tests.
using PhysicalMemoryReader = std::function<std::uint64_t()>;

// MemTotal of a /proc/meminfo text in bytes (the kernel writes kB, meaning
// KiB); nothing when the line is missing or malformed. Saturates instead of
// wrapping for absurd values.
[[nodiscard]] std::optional<std::uint64_t> memTotalBytes(std::string_view meminfo);

// MemTotal of /proc/meminfo, 0 when it cannot be read.
[[nodiscard]] std::uint64_t readPhysicalMemory();

// formatBytes of the size, held to the largest signed 64-bit value first.
[[nodiscard]] QString physicalMemoryText(std::uint64_t bytes);

}  // namespace tolvane::views
