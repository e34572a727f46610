#include "compression/codec/FSE.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

namespace tolvane::codec::detail {
namespace {

unsigned log2Floor(unsigned v) { return static_cast<unsigned>(std::bit_width(v)) - 1; }

unsigned frequencySum(std::span<const std::uint16_t> freq)
{
    unsigned sum = 0;
    for (const auto f : freq)
        sum += f;
    return sum;
}

// Fills the decoding entries of the states each symbol owns, in symbol
// order: the symbol's first j0 states read k bits, the others k - 1, and
// their bases tile [0, stateCount). `make(symbol, bits, delta)` builds one
// entry. The frequencies must sum to stateCount.
template <typename Entry, typename Make>
void fillStates(std::span<const std::uint16_t> freq, unsigned stateCount, Entry* table, Make&& make)
{
    const unsigned logStates = log2Floor(stateCount);
    Entry* next = table;
    for (unsigned s = 0; s < freq.size(); ++s) {
        const unsigned f = freq[s];
        if (f == 0)
            continue;
        const unsigned k = logStates - log2Floor(f);
        const unsigned j0 = ((2 * stateCount) >> k) - f;
        unsigned delta = (f << k) - stateCount;
        for (unsigned j = 0; j < j0; ++j, delta += 1u << k)
            *next++ = make(s, k, delta);
        delta = 0;
        for (unsigned j = j0; j < f; ++j, delta += 1u << (k - 1))
            *next++ = make(s, k - 1, delta);
    }
}

} // namespace

bool buildLiteralDecodeTable(std::span<const std::uint16_t> freq, LiteralDecodeEntry* table)
{
    if (frequencySum(freq) != 1024)
        return false;
    fillStates(freq, 1024, table, [](unsigned s, unsigned bits, unsigned delta) {
        return LiteralDecodeEntry{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(s),
                                  static_cast<std::uint16_t>(delta)};
    });
    return true;
}

bool buildLmdDecodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, const std::uint8_t* extraBits,
                         const std::uint32_t* valueBase, LmdDecodeEntry* table)
{
    if (frequencySum(freq) != stateCount)
        return false;
    fillStates(freq, stateCount, table, [&](unsigned s, unsigned bits, unsigned delta) {
        return LmdDecodeEntry{static_cast<std::uint8_t>(bits + extraBits[s]), extraBits[s],
                              static_cast<std::uint16_t>(delta), valueBase[s]};
    });
    return true;
}

void buildEncodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, EncodeSymbol* table)
{
    int cumulative = 0;
    for (unsigned s = 0; s < freq.size(); ++s) {
        const unsigned f = freq[s];
        if (f == 0) {
            table[s] = {};
            continue;
        }
        const unsigned k = log2Floor(stateCount) - log2Floor(f);
        const int base = cumulative - static_cast<int>(f);
        table[s].bits = static_cast<std::uint8_t>(k);
        table[s].threshold = static_cast<std::uint16_t>((f << k) - stateCount);
        table[s].deltaHigh = static_cast<std::int16_t>(base + static_cast<int>(stateCount >> k));
        table[s].deltaLow = static_cast<std::int16_t>(k == 0 ? 0 : base + static_cast<int>(stateCount >> (k - 1)));
        cumulative += static_cast<int>(f);
    }
}

void normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount, std::span<std::uint16_t> freq)
{
    assert(counts.size() == freq.size());
    std::uint64_t total = 0;
    for (const auto c : counts)
        total += c;
    const std::uint32_t step = total == 0 ? 0 : static_cast<std::uint32_t>((std::uint64_t{1} << 31) / total);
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

    if (-remaining < static_cast<int>(largest >> 2)) {
        freq[largestSymbol] = static_cast<std::uint16_t>(static_cast<int>(freq[largestSymbol]) + remaining);
        return;
    }
    // Heavily over-assigned (many rare symbols each rounded up to 1): take
    // states back from every symbol, gently first.
    unsigned overrun = static_cast<unsigned>(-remaining);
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

void writeFrequencyTable(std::span<const std::uint16_t> freq, std::vector<std::uint8_t>& out)
{
    ForwardBitWriter writer(out, (14 * freq.size() + 7) / 8);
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
}

bool readFrequencyTable(const std::uint8_t* data, std::size_t size, std::span<std::uint16_t> freq)
{
    // Per code kind (the number of leading 1 bits, at most 4): its length,
    // and where and how wide its value field is, packed into constants so a
    // code decodes without a table load.
    constexpr std::uint64_t kLengths = 0x0E'08'05'03'02;
    constexpr std::uint64_t kValueShifts = 0x04'04'03'02'01;
    constexpr std::uint64_t kValueWidths = 0x0A'04'02'01'01;
    constexpr std::uint64_t kValueBases = 0x18'08'04'02'00;

    const std::size_t totalBits = 8 * size;
    std::size_t pos = 0;
    std::uint64_t window = 0; // bits from `pos` on, zeros past the end
    unsigned available = 0;
    for (auto& value : freq) {
        if (available < 14) {
            const std::size_t byte = pos >> 3;
            window = 0;
            if (byte + 8 <= size) {
                window = load64(data + byte);
            } else {
                for (std::size_t i = 0; byte + i < size; ++i)
                    window |= std::uint64_t{data[byte + i]} << (8 * i);
            }
            window >>= pos & 7;
            available = 64 - static_cast<unsigned>(pos & 7);
        }
        const unsigned ones = std::min(static_cast<unsigned>(std::countr_one(window & 15)), 4u);
        const unsigned shift = 8 * ones;
        const unsigned length = static_cast<unsigned>((kLengths >> shift) & 0xFF);
        const unsigned width = static_cast<unsigned>((kValueWidths >> shift) & 0xFF);
        value = static_cast<std::uint16_t>(((kValueBases >> shift) & 0xFF)
                                           + ((window >> ((kValueShifts >> shift) & 0xFF)) & ((1u << width) - 1)));
        window >>= length;
        available -= length;
        pos += length;
        if (pos > totalBits)
            return false;
    }
    return totalBits - pos < 8;
}

} // namespace tolvane::codec::detail
