#include "compression/codec/LZFSEBlockWriter.h"

#include "compression/codec/BitStream.h"
#include "compression/codec/ByteIO.h"
#include "compression/codec/CpuDispatch.h"
#include "compression/codec/FSE.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

namespace tolvane::codec::detail {
namespace {

template <std::size_t Size>
constexpr std::array<std::uint8_t, Size> symbolTable(const std::array<std::uint32_t, 20>& base) {
    std::array<std::uint8_t, Size> table{};
    std::uint8_t symbol = 0;
    for (std::size_t v = 0; v < Size; ++v) {
        while (symbol + 1u < base.size() && base[symbol + 1u] <= v)
            ++symbol;
        table[v] = symbol;
    }
    return table;
}

constexpr auto kLSymbolOf = symbolTable<kMaxL + 1>(kLBase);
constexpr auto kMSymbolOf = symbolTable<kMaxM + 1>(kMBase);

// D symbols come in groups of four sharing an extra-bit count g; group g
// starts at 2^(g+2) - 4.
inline unsigned dSymbolOf(std::uint32_t d) noexcept {
    const unsigned g = static_cast<unsigned>(std::bit_width(d + 4)) - 3;
    return 4 * g + ((d + 4) >> g) - 4;
}

}  // namespace

void LZFSEBlockWriter::addRun(const std::uint8_t* literals, std::size_t literalCount, std::size_t matchLength,
                              std::uint32_t distance) {
    // Long literal runs become literal-only triples, long matches continue
    // at the same distance.
    const std::size_t literalOnly = literalCount > kMaxL ? (literalCount - 1) / kMaxL : 0;
    const std::size_t lastLiterals = literalCount - literalOnly * kMaxL;
    const std::size_t matchPieces = matchLength == 0 ? 0 : (matchLength - 1) / kMaxM + 1;
    const std::size_t triples = literalOnly + (matchPieces == 0 ? (lastLiterals > 0 ? 1 : 0) : matchPieces);
    // The match finder flushes literal backlogs long before either limit; a
    // run that could not fit even an empty block is a broken invariant.
    if (triples > kMaxTriples || literalCount > kMaxLiterals)
        std::abort();
    if (m_tripleCount + triples > kMaxTriples || m_literalCount + literalCount > kMaxLiterals)
        writeBlock(true);

    if (literalCount > 0)
        std::memcpy(m_literals.data() + m_literalCount, literals, literalCount);
    m_literalCount += literalCount;
    // Literal-only triples repeat the previous distance, which costs least
    // and keeps it for the next match; a block's first triple has none.
    const std::uint32_t literalDistance = m_tripleCount > 0 ? m_triples[m_tripleCount - 1].d : 1;
    if (matchLength == 0)
        distance = literalDistance;
    for (std::size_t i = 0; i < literalOnly; ++i)
        m_triples[m_tripleCount++] = {kMaxL, 0, literalDistance};
    std::uint32_t l = static_cast<std::uint32_t>(lastLiterals);
    std::size_t m = matchLength;
    while (m > kMaxM) {
        m_triples[m_tripleCount++] = {l, kMaxM, distance};
        l = 0;
        m -= kMaxM;
    }
    if (l > 0 || m > 0)
        m_triples[m_tripleCount++] = {l, static_cast<std::uint32_t>(m), distance};
}

void LZFSEBlockWriter::flush() {
    if (m_tripleCount > 0 || m_literalCount > 0)
        writeBlock(false);
    else if (m_hasPending)
        codePending();
}

// A block whose literals look incompressible is most likely part of a
// stream that ends up larger than its stored form and is thrown away: its
// coding (most of the writer's work there) waits until the next block shows
// whether the two together still fit.
void LZFSEBlockWriter::writeBlock(bool mayWait) {
    std::uint64_t rawSize = m_literalCount;
    // Literals are coded in groups of four: pad with zeros.
    while (m_literalCount % 4 != 0)
        m_literals[m_literalCount++] = 0;
    // A distance equal to the previous triple's is sent as 0, "repeat". The
    // symbols are found once, for counting and for coding.
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < m_tripleCount; ++i) {
        Triple& t = m_triples[i];
        rawSize += t.m;
        const std::uint32_t d = t.d;
        t.d = d == previous ? 0 : d;
        previous = d;
        t.lSymbol = kLSymbolOf[t.l];
        t.mSymbol = kMSymbolOf[t.m];
        t.dSymbol = static_cast<std::uint8_t>(dSymbolOf(t.d));
    }

    const Tables tables = buildTables();
    // A block that surely takes the stream past its limit is not coded: the
    // stream is discarded anyway. Its least size counts the header, the
    // frequency table, the 8 bytes before the L, M and D payload and the
    // literal estimate, shaded: by 1% in general (skewed literals have come
    // out up to 1.6% below it, so this is near, not certain), by 0.2% for
    // literals of nearly 8 bits each, which have come out at or above it.
    const std::size_t estimate = tables.literalBytesEstimate;
    const bool incompressible = 8 * estimate >= 7 * m_literalCount && m_literalCount > 0;
    const std::size_t leastSize =
        kV2FixedHeaderSize + frequencyTableSize(tables.freq) + 8 + estimate - estimate / (incompressible ? 512 : 100);
    if (m_hasPending) {
        if (m_size + m_pending.leastSize + leastSize > m_limit) {
            abandon();
            return;
        }
        codePending();
    }
    if (m_size + leastSize > m_limit) {
        abandon();
        return;
    }
    if (mayWait && incompressible) {
        m_pending.tables = tables;
        m_pending.rawSize = rawSize;
        m_pending.literalCount = m_literalCount;
        m_pending.tripleCount = m_tripleCount;
        m_pending.leastSize = leastSize;
        std::memcpy(m_pending.literals.data(), m_literals.data(), m_literalCount);
        std::copy_n(m_triples.begin(), m_tripleCount, m_pending.triples.begin());
        m_hasPending = true;
    } else {
        codeBlock(tables, m_literals.data(), m_literalCount, m_triples.data(), m_tripleCount, rawSize);
    }
    m_tripleCount = 0;
    m_literalCount = 0;
}

void LZFSEBlockWriter::codePending() {
    m_hasPending = false;
    codeBlock(m_pending.tables, m_pending.literals.data(), m_pending.literalCount, m_pending.triples.data(),
              m_pending.tripleCount, m_pending.rawSize);
}

void LZFSEBlockWriter::abandon() noexcept {
    m_size = m_limit + 1;
    m_hasPending = false;
    m_tripleCount = 0;
    m_literalCount = 0;
}

void LZFSEBlockWriter::codeBlock(const Tables& tables, const std::uint8_t* literals, std::size_t literalCount,
                                 const Triple* triples, std::size_t tripleCount, std::uint64_t rawSize) {
    // Room for the largest block these counts can give; the buffer is grown
    // rarely and never shrunk, so its bytes need no clearing.
    const std::size_t bound = kV2FixedHeaderSize + kMaxFrequencyTableSize + (10 * literalCount + 7) / 8 + 8 +
                              (54 * tripleCount + 7) / 8 + 3 * 8;
    std::vector<std::uint8_t>& out = *m_out;
    if (out.size() < m_size + bound)
        out.resize(std::max(2 * out.size(), m_size + bound));

    std::uint8_t* const h = out.data() + m_size;
    const std::size_t headerSize = kV2FixedHeaderSize + writeFrequencyTable(tables.freq, h + kV2FixedHeaderSize);
    std::array<std::uint32_t, 4> literalStates{};
    unsigned literalPadding = 0;
    const std::size_t literalPayloadSize =
        writeLiterals(tables, literals, literalCount, h + headerSize, literalPadding, literalStates);
    std::array<std::uint32_t, 3> lmdStates{};
    unsigned lmdPadding = 0;
    const std::size_t lmdPayloadSize =
        writeTriples(tables, triples, tripleCount, h + headerSize + literalPayloadSize, lmdPadding, lmdStates);

    store32(h, kMagicV2);
    store32(h + 4, static_cast<std::uint32_t>(rawSize));
    store64(h + 8, std::uint64_t{literalCount} | std::uint64_t{literalPayloadSize} << 20 |
                       std::uint64_t{tripleCount} << 40 | std::uint64_t{7 - literalPadding} << 60);
    store64(h + 16, std::uint64_t{literalStates[0]} | std::uint64_t{literalStates[1]} << 10 |
                        std::uint64_t{literalStates[2]} << 20 | std::uint64_t{literalStates[3]} << 30 |
                        std::uint64_t{lmdPayloadSize} << 40 | std::uint64_t{7 - lmdPadding} << 60);
    store64(h + 24, std::uint64_t{headerSize} | std::uint64_t{lmdStates[0]} << 32 | std::uint64_t{lmdStates[1]} << 42 |
                        std::uint64_t{lmdStates[2]} << 52);
    const std::size_t blockSize = headerSize + literalPayloadSize + lmdPayloadSize;
    if (blockSize + 8 > bound)  // the bound was wrong: a broken invariant
        std::abort();
    m_size += blockSize;
}

LZFSEBlockWriter::Tables LZFSEBlockWriter::buildTables() const {
    std::array<std::uint32_t, kLSymbols> lCount{};
    std::array<std::uint32_t, kMSymbols> mCount{};
    std::array<std::uint32_t, kDSymbols> dCount{};
    std::array<std::uint32_t, kLiteralSymbols> literalCount{};
    for (std::size_t i = 0; i < m_tripleCount; ++i) {
        ++lCount[m_triples[i].lSymbol];
        ++mCount[m_triples[i].mSymbol];
        ++dCount[m_triples[i].dSymbol];
    }
    // Four partial counts, so that runs of one byte value do not wait on
    // the same counter.
    std::array<std::array<std::uint32_t, kLiteralSymbols>, 4> partial{};
    for (std::size_t i = 0; i < m_literalCount; i += 4) {
        ++partial[0][m_literals[i]];
        ++partial[1][m_literals[i + 1]];
        ++partial[2][m_literals[i + 2]];
        ++partial[3][m_literals[i + 3]];
    }
    for (unsigned v = 0; v < kLiteralSymbols; ++v)
        literalCount[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];

    Tables tables;
    // Literal bits by the ideal code lengths of the normalized frequencies,
    // which the coder meets to a fraction of a percent.
    static const std::array<std::uint32_t, kLiteralStates + 1> kBitsQ8 = [] {
        std::array<std::uint32_t, kLiteralStates + 1> bits{};
        for (unsigned f = 1; f <= kLiteralStates; ++f)
            bits[f] =
                static_cast<std::uint32_t>(std::lround(256.0 * std::log2(static_cast<double>(kLiteralStates) / f)));
        return bits;
    }();
    const std::span<std::uint16_t> freq(tables.freq);
    const auto lFreq = freq.subspan(0, kLSymbols);
    const auto mFreq = freq.subspan(kLSymbols, kMSymbols);
    const auto dFreq = freq.subspan(kLSymbols + kMSymbols, kDSymbols);
    const auto literalFreq = freq.subspan(kLSymbols + kMSymbols + kDSymbols);
    normalizeFrequencies(lCount, kLStates, lFreq);
    normalizeFrequencies(mCount, kMStates, mFreq);
    normalizeFrequencies(dCount, kDStates, dFreq);
    normalizeFrequencies(literalCount, kLiteralStates, literalFreq);
    std::uint64_t literalBitsQ8 = 0;
    for (unsigned s = 0; s < kLiteralSymbols; ++s)
        literalBitsQ8 += std::uint64_t{literalCount[s]} * kBitsQ8[literalFreq[s]];
    tables.literalBytesEstimate = static_cast<std::size_t>(literalBitsQ8 / (8 * 256));
    buildEncodeTable(lFreq, kLStates, tables.l.data());
    buildEncodeTable(mFreq, kMStates, tables.m.data());
    buildEncodeTable(dFreq, kDStates, tables.d.data());
    buildEncodeTable(literalFreq, kLiteralStates, tables.literal.data());
    return tables;
}

// Both streams are written back to front: the decoder reads them forward by
// popping from their ends. The final states become the decoder's initial ones.
std::size_t LZFSEBlockWriter::writeLiterals(const Tables& tables, const std::uint8_t* literals, std::size_t count,
                                            std::uint8_t* out, unsigned& padding,
                                            std::array<std::uint32_t, 4>& states) {
    ForwardBitWriter writer(out);
    // The states live in registers rather than in the caller's array.
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const EncodeSymbol* const table = tables.literal.data();
    for (std::size_t i = count; i > 0; i -= 4) {
        encodeSymbol<kLiteralStates>(writer, s3, table[literals[i - 1]]);
        encodeSymbol<kLiteralStates>(writer, s2, table[literals[i - 2]]);
        encodeSymbol<kLiteralStates>(writer, s1, table[literals[i - 3]]);
        encodeSymbol<kLiteralStates>(writer, s0, table[literals[i - 4]]);
        writer.flush();
    }
    states = {s0, s1, s2, s3};
    padding = writer.finish();
    return writer.size();
}

std::size_t LZFSEBlockWriter::writeTriples(const Tables& tables, const Triple* triples, std::size_t count,
                                           std::uint8_t* out, unsigned& padding, std::array<std::uint32_t, 3>& states) {
    std::memset(out, 0, 8);  // the decoder's first load of the stream
    ForwardBitWriter writer(out + 8);
    std::uint32_t l = 0, m = 0, d = 0;
    for (std::size_t i = count; i-- > 0;) {
        const Triple& t = triples[i];
        encodeSymbol<kDStates>(writer, d, tables.d[t.dSymbol], t.d - kDBase[t.dSymbol], kDExtraBits[t.dSymbol]);
        encodeSymbol<kMStates>(writer, m, tables.m[t.mSymbol], t.m - kMBase[t.mSymbol], kMExtraBits[t.mSymbol]);
        encodeSymbol<kLStates>(writer, l, tables.l[t.lSymbol], t.l - kLBase[t.lSymbol], kLExtraBits[t.lSymbol]);
        writer.flush();
    }
    states = {l, m, d};
    padding = writer.finish();
    return 8 + writer.size();
}

}  // namespace tolvane::codec::detail
