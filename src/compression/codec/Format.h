/*
 * Fixes the numbers that both directions of the codec must agree on: block magics, header sizes,
 * table dimensions and limits. The L, M and D tables split a value into a symbol and extra bits,
 * the value being the symbol's base plus those bits. The static_asserts at the end tie the last
 * symbol of each alphabet to its largest value, so a changed table cannot silently disagree with
 * its limit.
 */
#pragma once

// Constants of the LZFSE stream format shared by the encoders and decoders.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

// Little-endian words: the low byte 0x62, 'b', comes first in the stream.
inline constexpr std::uint32_t kMagicEnd = 0x24787662;   // "bvx$"
inline constexpr std::uint32_t kMagicRaw = 0x2D787662;   // "bvx-"
inline constexpr std::uint32_t kMagicLZVN = 0x6E787662;  // "bvxn"
inline constexpr std::uint32_t kMagicV1 = 0x31787662;    // "bvx1"
inline constexpr std::uint32_t kMagicV2 = 0x32787662;    // "bvx2"

inline constexpr std::size_t kV1HeaderSize = 772;
inline constexpr std::size_t kV2FixedHeaderSize = 32;
// The magic and a 32-bit content length.
inline constexpr std::size_t kRawHeaderSize = 8;
inline constexpr std::size_t kLZVNHeaderSize = 12;
inline constexpr std::size_t kEndMarkerSize = 4;

// FSE state counts (always powers of two) and alphabet sizes.
inline constexpr unsigned kLStates = 64;
inline constexpr unsigned kMStates = 64;
inline constexpr unsigned kDStates = 256;
// buildLiteralDecodeTable spells this count out as 1024, so the two must change together.
inline constexpr unsigned kLiteralStates = 1024;
inline constexpr unsigned kLSymbols = 20;
inline constexpr unsigned kMSymbols = 20;
inline constexpr unsigned kDSymbols = 64;
inline constexpr unsigned kLiteralSymbols = 256;
// 20 + 20 + 64 + 256 = 360, the number of codes in a "bvx2" frequency table.
inline constexpr unsigned kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

// Per-block limits every decoder enforces.
inline constexpr std::uint32_t kMaxMatchCount = 10000;
inline constexpr std::uint32_t kMaxLiteralCount = 40000;

inline constexpr std::uint32_t kMaxL = 315;
inline constexpr std::uint32_t kMaxM = 2359;
inline constexpr std::uint32_t kMaxD = 262139;

// Value bases and extra-bit counts of the L, M and D symbols.
inline constexpr std::array<std::uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
// Each base is the previous one plus 2^extraBits, so the ranges neither overlap nor leave gaps: 22
// is symbol 17, base 20, with 2 in its 3 extra bits.
inline constexpr std::array<std::uint32_t, kLSymbols> kLBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                             10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr std::array<std::uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::uint32_t, kMSymbols> kMBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                             10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

inline constexpr std::array<std::uint8_t, kDSymbols> kDExtraBits = [] {
    std::array<std::uint8_t, kDSymbols> bits{};
    for (unsigned s = 4; s < kDSymbols; ++s)
        bits[s] = static_cast<std::uint8_t>(s / 4);
    return bits;
}();
// Summed from kDExtraBits, so the ranges join up by construction: symbol 8 has base 12 and 2 extra
// bits, covering 12 to 15.
inline constexpr std::array<std::uint32_t, kDSymbols> kDBase = [] {
    std::array<std::uint32_t, kDSymbols> base{};
    for (unsigned s = 1; s < kDSymbols; ++s)
        base[s] = base[s - 1] + (1u << kDExtraBits[s - 1]);
    return base;
}();
static_assert(kDBase[63] + (1u << kDExtraBits[63]) - 1 == kMaxD);
static_assert(kLBase[19] + (1u << kLExtraBits[19]) - 1 == kMaxL);
static_assert(kMBase[19] + (1u << kMExtraBits[19]) - 1 == kMaxM);

}  // namespace tolvane::codec::detail
