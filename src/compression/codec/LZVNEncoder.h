#pragma once

// The LZVN ("bvxn") encoder, used for small inputs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec::detail {

// The largest input one LZVN block may hold here (distances stop at 64 KiB).
inline constexpr std::size_t kMaxLZVNInput = 1u << 16;

// Replaces `out` with a stream of one "bvxn" block of `input` and the end
// marker. 8 <= input.size() <= kMaxLZVNInput.
void encodeLZVNStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

} // namespace tolvane::codec::detail
