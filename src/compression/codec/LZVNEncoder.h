#pragma once

// The LZVN ("bvxn") encoder, used for small inputs. It parses like the
// format's reference encoder, except that a match still pending at the end
// of the input is written rather than dropped.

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

}  // namespace tolvane::codec::detail
