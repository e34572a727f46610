// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#include "baseline/LZFSEBlockWriter.h"

#include "baseline/BitStream.h"
#include "compression/codec/ByteIO.h"
#include "baseline/FSE.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>

namespace tolvane::codec::baseline {
using namespace detail;
namespace {

// Inverts an ascending list of base values into a lookup: table[v] is the last symbol whose base
// is at most v. Since v only rises, `symbol` never moves back, and the size test stops it at the
// final symbol, which takes all remaining values.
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
    // The shift leaves 4 to 7, so subtracting 4 gives the place within the group. For d = 11, d +
    // 4 = 15 gives g = 1 and 15 >> 1 = 7, hence symbol 4 + 7 - 4 = 7; d = 10 shares it.
    return 4 * g + ((d + 4) >> g) - 4;
}

}  // namespace

void LZFSEBlockWriter::addMatch(const std::uint8_t* literals, std::size_t literalCount, std::size_t matchLength,
                                std::uint32_t distance) {
    // Long literal runs become literal-only triples, long matches continue
    // at the same distance.
    const std::size_t literalOnly = literalCount > kMaxL ? (literalCount - 1) / kMaxL : 0;
    // Between 1 and kMaxL unless the run is empty: the - 1 above makes a run of exactly 2 * kMaxL
    // split into one literal-only triple and a full kMaxL here, not two and nothing.
    const std::size_t lastLiterals = literalCount - literalOnly * kMaxL;
    const std::size_t matchPieces = matchLength == 0 ? 0 : (matchLength - 1) / kMaxM + 1;
    // The first match piece carries the last literals, so they need a triple of their own only
    // when there is no match. This count must agree with what the code below stores, since the
    // limits are checked against it.
    const std::size_t triples = literalOnly + (matchPieces == 0 ? (lastLiterals > 0 ? 1 : 0) : matchPieces);
    // The match finder flushes literal backlogs long before either limit; a
    // run that could not fit even an empty block is a broken invariant.
    if (triples > kMaxTriples || literalCount > kMaxLiterals)
        std::abort();
    // Checked before anything is stored, so a run's literals and triples land in the same block.
    if (m_tripleCount + triples > kMaxTriples || m_literalCount + literalCount > kMaxLiterals)
        writeBlock();

    if (literalCount > 0)
        std::memcpy(m_literals.data() + m_literalCount, literals, literalCount);
    m_literalCount += literalCount;
    for (std::size_t i = 0; i < literalOnly; ++i)
        m_triples[m_tripleCount++] = {kMaxL, 0, 1};
    std::uint32_t l = static_cast<std::uint32_t>(lastLiterals);
    std::size_t m = matchLength;
    // Strictly greater, so a match of exactly 2 * kMaxM gives two full pieces and no empty third.
    // Only the first piece carries literals.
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
        writeBlock();
}

void LZFSEBlockWriter::writeBlock() {
    std::vector<std::uint8_t>& out = *m_out;
    // Summed before the padding below, whose zeros are coded but are not part of the block's raw
    // size.
    std::uint64_t rawSize = m_literalCount;
    for (std::size_t i = 0; i < m_tripleCount; ++i)
        rawSize += m_triples[i].m;

    // Literals are coded in groups of four: pad with zeros.
    while (m_literalCount % 4 != 0)
        m_literals[m_literalCount++] = 0;
    // A distance equal to the previous triple's is sent as 0, "repeat".
    std::uint32_t previous = 0;
    // Rewrites the distances in place, so it may run only once per block: 8, 8, 5, 5, 8 becomes 8,
    // 0, 5, 0, 8. Starting from 0 makes a block's first nonzero distance explicit.
    for (std::size_t i = 0; i < m_tripleCount; ++i) {
        const std::uint32_t d = m_triples[i].d;
        m_triples[i].d = d == previous ? 0 : d;
        previous = d;
    }

    // Must follow the padding and the distance rewrite: the tables have to count exactly the
    // symbols that the two writers will encode.
    const Tables tables = buildTables();
    // Kept as an offset because `out` may reallocate while the tables and streams are appended.
    // The fixed header is only reserved now, as its sizes and final states are not known yet.
    const std::size_t blockStart = out.size();
    out.resize(blockStart + kV2FixedHeaderSize);
    writeFrequencyTable(tables.freq, out);
    const std::size_t headerSize = out.size() - blockStart;
    std::array<std::uint32_t, 4> literalStates{};
    const unsigned literalPadding = writeLiterals(tables, literalStates);
    const std::size_t literalPayloadSize = out.size() - blockStart - headerSize;
    std::array<std::uint32_t, 3> lmdStates{};
    const unsigned lmdPadding = writeTriples(tables, lmdStates);
    const std::size_t lmdPayloadSize = out.size() - blockStart - headerSize - literalPayloadSize;

    std::uint8_t* h = out.data() + blockStart;
    store32(h, kMagicV2);
    store32(h + 4, static_cast<std::uint32_t>(rawSize));
    // Fields are packed without masking, so each must fit its width: 20 bits for the counts and
    // the payload size. The literal count includes the padding. Stream padding is stored as 7
    // minus its bits, so 3 becomes 4.
    store64(h + 8, std::uint64_t{m_literalCount} | std::uint64_t{literalPayloadSize} << 20 |
                       std::uint64_t{m_tripleCount} << 40 | std::uint64_t{7 - literalPadding} << 60);
    store64(h + 16, std::uint64_t{literalStates[0]} | std::uint64_t{literalStates[1]} << 10 |
                        std::uint64_t{literalStates[2]} << 20 | std::uint64_t{literalStates[3]} << 30 |
                        std::uint64_t{lmdPayloadSize} << 40 | std::uint64_t{7 - lmdPadding} << 60);
    // The header size covers the frequency table too. The states follow in the order L, M, D, 10
    // bits apart.
    store64(h + 24, std::uint64_t{headerSize} | std::uint64_t{lmdStates[0]} << 32 | std::uint64_t{lmdStates[1]} << 42 |
                        std::uint64_t{lmdStates[2]} << 52);

    m_tripleCount = 0;
    m_literalCount = 0;
}

// Counts symbols rather than raw values, scales the counts to each table's state total, then
// builds the encode tables from the scaled values. Those same frequencies go into the header, so
// both sides work from identical numbers.
LZFSEBlockWriter::Tables LZFSEBlockWriter::buildTables() const {
    std::array<std::uint32_t, kLSymbols> lCount{};
    std::array<std::uint32_t, kMSymbols> mCount{};
    std::array<std::uint32_t, kDSymbols> dCount{};
    std::array<std::uint32_t, kLiteralSymbols> literalCount{};
    for (std::size_t i = 0; i < m_tripleCount; ++i) {
        ++lCount[kLSymbolOf[m_triples[i].l]];
        ++mCount[kMSymbolOf[m_triples[i].m]];
        ++dCount[dSymbolOf(m_triples[i].d)];
    }
    for (std::size_t i = 0; i < m_literalCount; ++i)
        ++literalCount[m_literals[i]];

    Tables tables;
    // The four views write straight into tables.freq, in the L, M, D, literal order that
    // writeFrequencyTable expects.
    const std::span<std::uint16_t> freq(tables.freq);
    const auto lFreq = freq.subspan(0, kLSymbols);
    const auto mFreq = freq.subspan(kLSymbols, kMSymbols);
    const auto dFreq = freq.subspan(kLSymbols + kMSymbols, kDSymbols);
    const auto literalFreq = freq.subspan(kLSymbols + kMSymbols + kDSymbols);
    normalizeFrequencies(lCount, kLStates, lFreq);
    normalizeFrequencies(mCount, kMStates, mFreq);
    normalizeFrequencies(dCount, kDStates, dFreq);
    normalizeFrequencies(literalCount, kLiteralStates, literalFreq);
    buildEncodeTable(lFreq, kLStates, tables.l.data());
    buildEncodeTable(mFreq, kMStates, tables.m.data());
    buildEncodeTable(dFreq, kDStates, tables.d.data());
    buildEncodeTable(literalFreq, kLiteralStates, tables.literal.data());
    return tables;
}

// Both streams are written back to front: the decoder reads them forward by
// popping from their ends. The final states become the decoder's initial ones.
unsigned LZFSEBlockWriter::writeLiterals(const Tables& tables, std::array<std::uint32_t, 4>& states) {
    ForwardBitWriter writer(*m_out, (10 * m_literalCount + 7) / 8);
    // Relies on the count being a multiple of four; otherwise the unsigned index would wrap past
    // zero. Literal j always uses state j % 4, so eight literals go out as 7, 6, 5, 4 and then 3,
    // 2, 1, 0 on states 3 to 0.
    for (std::size_t i = m_literalCount; i > 0; i -= 4) {
        for (std::size_t k = 4; k-- > 0;)
            encodeSymbol(writer, states[k], tables.literal[m_literals[i - 4 + k]]);
    }
    return writer.finish();
}

unsigned LZFSEBlockWriter::writeTriples(const Tables& tables, std::array<std::uint32_t, 3>& states) {
    m_out->resize(m_out->size() + 8);  // the decoder's first load of the stream
    ForwardBitWriter writer(*m_out, (54 * m_tripleCount + 7) / 8);
    // Last triple first, and D, M, L within each, so that reading from the end yields L, M, D in
    // the original order.
    for (std::size_t i = m_tripleCount; i-- > 0;) {
        const Triple& t = m_triples[i];
        const unsigned ds = dSymbolOf(t.d);
        // The symbol gives only the range; the offset from its base goes out as raw extra bits.
        // Distance 11 has symbol 7, which starts at 10, so the extra value is 1.
        encodeSymbol(writer, states[2], tables.d[ds], t.d - kDBase[ds], kDExtraBits[ds]);
        const unsigned ms = kMSymbolOf[t.m];
        encodeSymbol(writer, states[1], tables.m[ms], t.m - kMBase[ms], kMExtraBits[ms]);
        const unsigned ls = kLSymbolOf[t.l];
        encodeSymbol(writer, states[0], tables.l[ls], t.l - kLBase[ls], kLExtraBits[ls]);
    }
    return writer.finish();
}

}  // namespace tolvane::codec::baseline
