// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#pragma once

// The LZFSE ("bvx2") encoder. Its match finder and block cutting make the
// same decisions as the format's reference encoder, so its streams are byte
// for byte those of the reference and compress exactly as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec::baseline {

// Replaces `out` with an LZFSE stream of `input` (bvx2 blocks and the end
// marker). Returns false, leaving `out` unspecified, as soon as the stream
// grows past `limit` bytes: a smaller form is already known.
[[nodiscard]] bool encodeLZFSEStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out,
                                     std::size_t limit);

}  // namespace tolvane::codec::baseline
