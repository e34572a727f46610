// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#pragma once

// The encoder's side of the FSE tables: per-symbol transforms, frequency
// normalization and the compact frequency table of "bvx2" headers.

#include "baseline/BitStream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec::baseline {
using namespace detail;

// Encoding a symbol from state x: with x >= threshold write the low `bits`
// bits and go to deltaHigh + (x >> bits); else write bits - 1 bits and go to
// deltaLow + (x >> (bits - 1)).
struct EncodeSymbol {
    std::uint16_t threshold = 0;
    std::uint8_t bits = 0;
    std::int16_t deltaHigh = 0;
    std::int16_t deltaLow = 0;
};

void buildEncodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, EncodeSymbol* table);

// Writes `extra` (extraBits wide) and then the state bits of `sym` as one
// field, the state bits high, as the L, M and D streams store them.
inline void encodeSymbol(ForwardBitWriter& out, std::uint32_t& state, const EncodeSymbol& sym, std::uint32_t extra = 0,
                         unsigned extraBits = 0) noexcept {
    // Branch-free: which case applies is data-dependent and unpredictable.
    const bool low = state < sym.threshold;
    const unsigned n = sym.bits - static_cast<unsigned>(low);
    out.write(extra | (state & ((1u << n) - 1)) << extraBits, extraBits + n);
    const int delta = low ? sym.deltaLow : sym.deltaHigh;
    state = static_cast<std::uint32_t>(delta + static_cast<int>(state >> n));
}

// Scales occurrence counts to frequencies that sum to exactly `stateCount`,
// giving every occurring symbol at least 1.
void normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount, std::span<std::uint16_t> freq);

// The 360 frequencies (L, M, D, literal) as the prefix code of "bvx2" headers.
void writeFrequencyTable(std::span<const std::uint16_t> freq, std::vector<std::uint8_t>& out);

}  // namespace tolvane::codec::baseline
