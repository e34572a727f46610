#include "compression/codec/FSE.h"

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

// Walks the states a symbol owns and hands each one's (bits, delta) to `emit`.
template <typename Emit>
void forEachState(unsigned f, unsigned stateCount, Emit&& emit)
{
    const unsigned k = log2Floor(stateCount) - log2Floor(f);
    const unsigned j0 = ((2 * stateCount) >> k) - f;
    for (unsigned j = 0; j < f; ++j) {
        if (j < j0)
            emit(j, k, ((f + j) << k) - stateCount);
        else
            emit(j, k - 1, (j - j0) << (k - 1));
    }
}

} // namespace

bool buildLiteralDecodeTable(std::span<const std::uint16_t> freq, LiteralDecodeEntry* table)
{
    constexpr unsigned n = 1024;
    if (frequencySum(freq) != n)
        return false;
    unsigned next = 0;
    for (unsigned s = 0; s < freq.size(); ++s) {
        forEachState(freq[s], n, [&](unsigned, unsigned bits, unsigned delta) {
            table[next++] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(s),
                             static_cast<std::uint16_t>(delta)};
        });
    }
    return true;
}

bool buildLmdDecodeTable(std::span<const std::uint16_t> freq, unsigned stateCount, const std::uint8_t* extraBits,
                         const std::uint32_t* valueBase, LmdDecodeEntry* table)
{
    if (frequencySum(freq) != stateCount)
        return false;
    unsigned next = 0;
    for (unsigned s = 0; s < freq.size(); ++s) {
        forEachState(freq[s], stateCount, [&](unsigned, unsigned bits, unsigned delta) {
            table[next++] = {static_cast<std::uint8_t>(bits + extraBits[s]), extraBits[s],
                             static_cast<std::uint16_t>(delta), valueBase[s]};
        });
    }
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
}

bool readFrequencyTable(const std::uint8_t* data, std::size_t size, std::span<std::uint16_t> freq)
{
    const std::size_t totalBits = 8 * size;
    std::size_t pos = 0;
    for (auto& value : freq) {
        // Gather the next 14 bits, zero past the end; a code that needs those
        // zeros fails the length test below.
        std::uint32_t window = 0;
        const std::size_t byte = pos >> 3;
        for (std::size_t i = 0; i < 3 && byte + i < size; ++i)
            window |= std::uint32_t{data[byte + i]} << (8 * i);
        window >>= pos & 7;

        unsigned length;
        if ((window & 1) == 0) {
            length = 2;
            value = static_cast<std::uint16_t>((window >> 1) & 1);
        } else if ((window & 2) == 0) {
            length = 3;
            value = static_cast<std::uint16_t>(2 + ((window >> 2) & 1));
        } else if ((window & 4) == 0) {
            length = 5;
            value = static_cast<std::uint16_t>(4 + ((window >> 3) & 3));
        } else if ((window & 8) == 0) {
            length = 8;
            value = static_cast<std::uint16_t>(8 + ((window >> 4) & 15));
        } else {
            length = 14;
            value = static_cast<std::uint16_t>(24 + ((window >> 4) & 1023));
        }
        pos += length;
        if (pos > totalBits)
            return false;
    }
    return totalBits - pos < 8;
}

} // namespace tolvane::codec::detail
