/*
 * Turns symbol counts into Finite State Entropy tables and converts the frequencies behind them to
 * and from a compact prefix code. An encoder needs normalizeFrequencies first, because the later
 * steps rely on frequencies that sum to the state count; a decoder passes what readFrequencyTable
 * yields to the table builders. The two sides agree because both number states symbol by symbol in
 * index order. Nothing is kept between calls.
 */
#include "compression/codec/FSE.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

namespace tolvane::codec::detail {
namespace {

// Requires v > 0: bit_width(0) is 0, and the subtraction would wrap.
unsigned log2Floor(unsigned v) {
    return static_cast<unsigned>(std::bit_width(v)) - 1;
}

unsigned frequencySum(std::span<const std::uint16_t> freq) {
    unsigned sum = 0;
    for (const auto f : freq)
        sum += f;
    return sum;
}

// Fills the decoding entries of the states each symbol owns, in symbol
// order: the symbol's first j0 states read k bits, the others k - 1, and
// their bases ("deltas") tile [0, stateCount). An entry is handled as one
// integer, `make(symbol, bits)` giving it with delta 0 and `deltaUnit` being
// delta 1, so consecutive states differ by one addition. The frequencies
// must sum to stateCount.
template <typename Word, typename Entry, typename Make>
void fillStates(std::span<const std::uint16_t> freq, unsigned stateCount, Entry* table, Word deltaUnit, Make&& make) {
    static_assert(sizeof(Word) == sizeof(Entry));
    const unsigned logStates = log2Floor(stateCount);
    Entry* next = table;
    auto put = [&next](Word word) { std::memcpy(next++, &word, sizeof word); };
    for (unsigned s = 0; s < freq.size(); ++s) {
        const unsigned f = freq[s];
        if (f == 0)
            continue;
        const unsigned k = logStates - log2Floor(f);
        // With 64 states and f = 3, k is 5 and j0 is 1: the first state reads 5 bits from base 32
        // and covers 32 to 63, the other two read 4 bits from bases 0 and 16 and cover 0 to 31.
        const unsigned j0 = ((2 * stateCount) >> k) - f;
        Word word = make(s, k) + deltaUnit * ((f << k) - stateCount);
        const Word step = deltaUnit << k;
        for (unsigned j = 0; j < j0; ++j, word += step)
            put(word);
        // A power-of-two f gives j0 == f, so its states all read k bits. The test also keeps k - 1
        // from wrapping when one symbol owns every state and k is 0.
        if (j0 < f) {
            word = make(s, k - 1);
            const Word smallStep = deltaUnit << (k - 1);
            for (unsigned j = j0; j < f; ++j, word += smallStep)
                put(word);
        }
    }
}

}  // namespace

// Entries are filled as little-endian integers of their fields.
static_assert(sizeof(LiteralDecodeEntry) == 4 && offsetof(LiteralDecodeEntry, delta) == 2);
static_assert(sizeof(LmdDecodeEntry) == 8 && offsetof(LmdDecodeEntry, delta) == 2 &&
              offsetof(LmdDecodeEntry, valueBase) == 4);

bool buildLiteralDecodeTable(std::span<const std::uint16_t> freq, LiteralDecodeEntry* table) {
    // Checked before filling, since fillStates writes one entry per unit of frequency and another
    // sum would overrun the table or leave gaps.
    if (frequencySum(freq) != 1024)
        return false;
    fillStates(freq, 1024, table, std::uint32_t{1} << 16,
               [](unsigned s, unsigned bits) { return static_cast<std::uint32_t>(bits | s << 8); });
    return true;
}

bool buildLmdDecodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, const std::uint8_t* extraBits,
                         const std::uint32_t* valueBase, LmdDecodeEntry* table) {
    if (frequencySum(freq) != stateCount)
        return false;
    // totalBits counts state and extra bits together, so one read fetches both; extraBits tells
    // where to split them.
    fillStates(freq, stateCount, table, std::uint64_t{1} << 16, [&](unsigned s, unsigned bits) {
        return std::uint64_t{bits + extraBits[s]} | std::uint64_t{extraBits[s]} << 8 |
               std::uint64_t{valueBase[s]} << 32;
    });
    return true;
}

void buildEncodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, EncodeSymbol* table) {
    int cumulative = 0;
    for (unsigned s = 0; s < freq.size(); ++s) {
        const unsigned f = freq[s];
        // A zero entry only fills the slot: encoding an absent symbol would push the state past
        // the table.
        if (f == 0) {
            table[s] = {};
            continue;
        }
        const unsigned k = log2Floor(stateCount) - log2Floor(f);
        const unsigned threshold = (f << k) - stateCount;
        // With 64 states and f = 3, k is 5 and the threshold 32, so state 31 writes 4 bits and
        // state 32 writes 5.
        table[s].nBitsDelta = (k << 16) - threshold;
        // (x + N) >> n lies between f and 2f - 1, so taking off f here puts the new state in the
        // range fillStates gives the symbol.
        table[s].base = cumulative - static_cast<int>(f);
        cumulative += static_cast<int>(f);
    }
}

void normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount, std::span<std::uint16_t> freq) {
    assert(counts.size() == freq.size());
    std::uint64_t total = 0;
    for (const auto c : counts)
        total += c;
    // With no counts at all, step 0 leaves every frequency 0 and the correction below hands all
    // states to symbol 0.
    const std::uint32_t step = total == 0 ? 0 : static_cast<std::uint32_t>((std::uint64_t{1} << 31) / total);
    // Keeps one bit more than the result needs, for rounding to nearest: a count of 1 in 4 with
    // 1024 states gives 512, then 256.
    const unsigned shift = 30 - log2Floor(stateCount);

    int remaining = static_cast<int>(stateCount);
    unsigned largest = 0;
    std::size_t largestSymbol = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        unsigned f = static_cast<unsigned>(((std::uint64_t{counts[s]} * step >> shift) + 1) >> 1);
        if (f == 0 && counts[s] > 0)
            f = 1;
        freq[s] = static_cast<std::uint16_t>(f);
        remaining -= static_cast<int>(f);
        if (f > largest) {
            largest = f;
            largestSymbol = s;
        }
    }

    // A shortfall, or an excess below a quarter of the largest frequency, is settled on that one
    // symbol, which cannot reach 0 by it.
    if (-remaining < static_cast<int>(largest >> 2)) {
        freq[largestSymbol] = static_cast<std::uint16_t>(static_cast<int>(freq[largestSymbol]) + remaining);
        return;
    }
    // Heavily over-assigned (many rare symbols each rounded up to 1): take
    // states back from every symbol, gently first.
    unsigned overrun = static_cast<unsigned>(-remaining);
    // The passes take an eighth, a quarter, a half and then all of what a symbol holds above 1, so
    // none drops to 0. The sum comes out exact if no more symbols occur than there are states.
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

// Low bits carry the code's kind, higher bits the value: 5 becomes 3 | 1 << 3 = 11 in 5 bits. The
// longest code reaches 24 + 1023 = 1047, enough for a symbol owning all 1024 states.
std::size_t writeFrequencyTable(std::span<const std::uint16_t> freq, std::uint8_t* out) {
    ForwardBitWriter writer(out);
    for (const unsigned v : freq) {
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
    return writer.size();
}

// Thresholds and lengths must stay in step with writeFrequencyTable.
std::size_t frequencyTableSize(std::span<const std::uint16_t> freq) {
    std::size_t bits = 0;
    for (const unsigned v : freq)
        bits += v < 2 ? 2 : v < 4 ? 3 : v < 8 ? 5 : v < 24 ? 8 : 14;
    return (bits + 7) / 8;
}

bool readFrequencyTable(const std::uint8_t* data, std::size_t size, std::span<std::uint16_t> freq) {
    // Per code kind (the number of leading 1 bits, at most 4): its length,
    // and where and how wide its value field is, packed into constants so a
    // code decodes without a table load.
    constexpr std::uint64_t kLengths = 0x0E'08'05'03'02;
    constexpr std::uint64_t kValueShifts = 0x04'04'03'02'01;
    constexpr std::uint64_t kValueWidths = 0x0A'04'02'01'01;
    constexpr std::uint64_t kValueBases = 0x18'08'04'02'00;

    const std::size_t totalBits = 8 * size;
    std::size_t pos = 0;
    std::uint64_t window = 0;  // `available` bits from `pos` on, zeros past the end
    unsigned available = 0;
    for (std::size_t i = 0; i < freq.size();) {
        // The longest code has 14 bits, so one check per turn is enough.
        if (available < 14) {
            const std::size_t byte = pos >> 3;
            window = 0;
            if (byte + 8 <= size) {
                window = load64(data + byte);
            } else {
                for (std::size_t b = 0; byte + b < size; ++b)
                    window |= std::uint64_t{data[byte + b]} << (8 * b);
            }
            window >>= pos & 7;
            available = 64 - static_cast<unsigned>(pos & 7);
        }
        unsigned length;
        if ((window & 3) == 0) {
            // Most frequencies are 0, coded "00": take a whole run at once.
            const unsigned zeroBits = window == 0 ? available : static_cast<unsigned>(std::countr_zero(window));
            // An odd zero bit belongs to the next code: 0, 0, 0, 1 in stream order is a frequency
            // of 0, then 0, 1 for a frequency of 1.
            const std::size_t run = std::min<std::size_t>(std::min(zeroBits, available) / 2, freq.size() - i);
            std::fill_n(freq.begin() + static_cast<std::ptrdiff_t>(i), run, std::uint16_t{0});
            i += run;
            length = static_cast<unsigned>(2 * run);
        } else {
            const unsigned ones = std::min(static_cast<unsigned>(std::countr_one(window & 15)), 4u);
            const unsigned shift = 8 * ones;
            length = static_cast<unsigned>((kLengths >> shift) & 0xFF);
            const unsigned width = static_cast<unsigned>((kValueWidths >> shift) & 0xFF);
            freq[i++] = static_cast<std::uint16_t>(
                ((kValueBases >> shift) & 0xFF) + ((window >> ((kValueShifts >> shift) & 0xFF)) & ((1u << width) - 1)));
        }
        // A run of 32 zeros takes 64 bits, and shifting a 64-bit integer by its full width is
        // undefined.
        window = length < 64 ? window >> length : 0;
        available -= length;
        pos += length;
        // Bits past the end read as zeros, so a table cut short shows only in pos.
        if (pos > totalBits)
            return false;
    }
    return totalBits - pos < 8;
}

}  // namespace tolvane::codec::detail
