#pragma once

// Finite State Entropy (tANS) tables of LZFSE blocks: decoding tables, the
// encoder's per-symbol transforms, frequency normalization and the compact
// frequency table of "bvx2" headers.

#include "compression/codec/BitStream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec::detail {

struct LiteralDecodeEntry {
    std::uint8_t bits;  // state bits to read
    std::uint8_t symbol;
    std::uint16_t delta;  // next state = delta + bits read
};

// L, M and D entries read state bits and extra bits as one field: the state
// bits are the high part.
struct LmdDecodeEntry {
    std::uint8_t totalBits;
    std::uint8_t extraBits;
    std::uint16_t delta;
    std::uint32_t valueBase;
};

// Both builders require the frequencies to sum to exactly `stateCount`, which
// guarantees that every bit pattern leads to a valid next state; they return
// false otherwise. `table` holds `stateCount` entries.
[[nodiscard]] bool buildLiteralDecodeTable(std::span<const std::uint16_t> freq, LiteralDecodeEntry* table);
[[nodiscard]] bool buildLmdDecodeTable(std::span<const std::uint16_t> freq, unsigned stateCount,
                                       const std::uint8_t* extraBits, const std::uint32_t* valueBase,
                                       LmdDecodeEntry* table);

// Encoding a symbol from state x (0 <= x < N) writes the low n bits of x and
// goes to state base + ((x + N) >> n), where n is the symbol's k when x is at
// least its threshold f * 2^k - N and k - 1 below it. Since the threshold is
// below 2^16, n = (x + nBitsDelta) >> 16 with nBitsDelta = (k << 16) -
// threshold: neither step needs a comparison.
struct EncodeSymbol {
    std::uint32_t nBitsDelta = 0;
    std::int32_t base = 0;  // the symbol's first state minus its frequency
};

void buildEncodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, EncodeSymbol* table);

// Adds `extra` (extraBits wide) and then the state bits of `sym` as one
// field, the state bits high, as the L, M and D streams store them. The
// caller flushes the writer. StateCount is the table's N.
template <unsigned StateCount>
inline void encodeSymbol(ForwardBitWriter& out, std::uint32_t& state, const EncodeSymbol& sym, std::uint32_t extra = 0,
                         unsigned extraBits = 0) noexcept {
    const unsigned n = (state + sym.nBitsDelta) >> 16;
    out.add(extra | (state & ((1u << n) - 1)) << extraBits, extraBits + n);
    state = static_cast<std::uint32_t>(sym.base + static_cast<std::int32_t>((state + StateCount) >> n));
}

// Scales occurrence counts to frequencies that sum to exactly `stateCount`,
// giving every occurring symbol at least 1.
void normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount, std::span<std::uint16_t> freq);

// The 360 frequencies (L, M, D, literal) as the prefix code of "bvx2" headers,
// written to `out`, which has room for kMaxFrequencyTableSize + 8 bytes.
// Returns the number of bytes written.
inline constexpr std::size_t kMaxFrequencyTableSize = (14 * 360 + 7) / 8;
std::size_t writeFrequencyTable(std::span<const std::uint16_t> freq, std::uint8_t* out);
// The number of bytes writeFrequencyTable writes for `freq`.
std::size_t frequencyTableSize(std::span<const std::uint16_t> freq);
// Decodes exactly freq.size() codes that must fill `size` bytes to the last byte.
[[nodiscard]] bool readFrequencyTable(const std::uint8_t* data, std::size_t size, std::span<std::uint16_t> freq);

}  // namespace tolvane::codec::detail
