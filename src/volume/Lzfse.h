#pragma once
// The volume's single entry to the project's LZFSE decoder.

#include <cstddef>
#include <span>

namespace tolvane::volume {

// Decodes the raw LZFSE stream `in` into exactly out.size() bytes; false when
// the stream is invalid or does not yield exactly that many bytes (more
// included). An empty stream is the empty content.
[[nodiscard]] bool lzfseDecode(std::span<const std::byte> in, std::span<std::byte> out);

}  // namespace tolvane::volume
