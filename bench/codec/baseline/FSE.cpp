// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#include "baseline/FSE.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

namespace tolvane::codec::baseline {
using namespace detail;
namespace {

unsigned log2Floor(unsigned v) {
    // v must not be 0, since bit_width(0) is 0 and the subtraction would wrap. 63 gives 5 and 64
    // gives 6.
    return static_cast<unsigned>(std::bit_width(v)) - 1;
}

}  // namespace

// Gives each symbol a run of freq[s] consecutive states, in symbol order. stateCount must be a
// power of two and the frequencies must sum to it.
void buildEncodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, EncodeSymbol* table) {
    int cumulative = 0;
    for (unsigned s = 0; s < freq.size(); ++s) {
        const unsigned f = freq[s];
        // A symbol without states gets a zeroed entry, and log2Floor is never called with 0.
        if (f == 0) {
            table[s] = {};
            continue;
        }
        // k is the shift that brings f into the range from stateCount to below twice that. States
        // from the threshold up drop k bits, lower ones k - 1. With 64 states, f = 5 and
        // cumulative = 10, k is 4, the threshold 16 and the deltas 9 and 13: states 16 to 63 map
        // to 10 to 12, states 0 to 15 to 13 and 14.
        const unsigned k = log2Floor(stateCount) - log2Floor(f);
        // Signed, because it is negative for the first symbol that has states.
        const int base = cumulative - static_cast<int>(f);
        table[s].bits = static_cast<std::uint8_t>(k);
        table[s].threshold = static_cast<std::uint16_t>((f << k) - stateCount);
        table[s].deltaHigh = static_cast<std::int16_t>(base + static_cast<int>(stateCount >> k));
        // With k = 0 the threshold is 0, so no state is below it; the special case avoids a shift
        // by k - 1.
        table[s].deltaLow = static_cast<std::int16_t>(k == 0 ? 0 : base + static_cast<int>(stateCount >> (k - 1)));
        cumulative += static_cast<int>(f);
    }
}

void normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount, std::span<std::uint16_t> freq) {
    assert(counts.size() == freq.size());
    std::uint64_t total = 0;
    for (const auto c : counts)
        total += c;
    // Fixed-point reciprocal of the total. The product below, shifted, is twice the symbol's share
    // of the states, and adding 1 before halving rounds to nearest. With 64 states, counts 3 and 1
    // give 48 and 16.
    const std::uint32_t step = total == 0 ? 0 : static_cast<std::uint32_t>((std::uint64_t{1} << 31) / total);
    const unsigned shift = 30 - log2Floor(stateCount);

    int remaining = static_cast<int>(stateCount);
    unsigned largest = 0;
    std::size_t largestSymbol = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        unsigned f = static_cast<unsigned>(((std::uint64_t{counts[s]} * step >> shift) + 1) >> 1);
        // A symbol that occurs must keep at least one state, or it could not be encoded.
        if (f == 0 && counts[s] > 0)
            f = 1;
        freq[s] = static_cast<std::uint16_t>(f);
        remaining -= static_cast<int>(f);
        if (f > largest) {
            largest = f;
            largestSymbol = s;
        }
    }

    // Leftover states, or an overrun below a quarter of the largest frequency, go to that one
    // symbol, where the relative change is smallest. If all counts are zero, symbol 0 receives
    // every state.
    if (-remaining < static_cast<int>(largest >> 2)) {
        freq[largestSymbol] = static_cast<std::uint16_t>(static_cast<int>(freq[largestSymbol]) + remaining);
        return;
    }
    // Heavily over-assigned (many rare symbols each rounded up to 1): take
    // states back from every symbol, gently first.
    unsigned overrun = static_cast<unsigned>(-remaining);
    // The rounds take an eighth, a quarter, a half and finally all of what a symbol has above 1,
    // stopping once the overrun is gone. No symbol drops to 0: 17 first loses 2, and 15 then loses
    // 3.
    for (int divisorShift = 3; divisorShift >= 0 && overrun > 0; --divisorShift) {
        for (std::size_t s = 0; s < freq.size() && overrun > 0; ++s) {
            if (freq[s] <= 1)
                continue;
            unsigned take = (freq[s] - 1u) >> divisorShift;
            if (take > overrun)
                take = overrun;
            freq[s] = static_cast<std::uint16_t>(freq[s] - take);
            overrun -= take;
        }
    }
}

void writeFrequencyTable(std::span<const std::uint16_t> freq, std::vector<std::uint8_t>& out) {
    // The longest code has 14 bits, so this bound covers every table: 20 symbols need at most 280
    // bits, or 35 bytes.
    ForwardBitWriter writer(out, (14 * freq.size() + 7) / 8);
    for (const unsigned v : freq) {
        // The low bits identify the code length and the offset within the range follows above
        // them. For example, 5 is written as 11 in 5 bits and 30 as 111 in 14 bits. The last form
        // has 10 offset bits, so values must not exceed 1047.
        if (v < 2)
            writer.write(v << 1, 2);
        else if (v < 4)
            writer.write(1u | ((v - 2) << 2), 3);
        else if (v < 8)
            writer.write(3u | ((v - 4) << 3), 5);
        else if (v < 24)
            writer.write(7u | ((v - 8) << 4), 8);
        else
            writer.write(15u | ((v - 24) << 4), 14);
    }
    writer.finish();
}

}  // namespace tolvane::codec::baseline
