#pragma once
// Byte buffers of documents from outside (stop lists, HTTP bodies).

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::gate {

using Bytes = std::vector<std::byte>;

[[nodiscard]] inline Bytes toBytes(std::string_view text) {
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(begin, begin + text.size());
}

[[nodiscard]] inline std::string_view asText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tolvane::gate
