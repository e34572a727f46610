#include "compression/codec/LZFSEEncoder.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/CpuDispatch.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSEBlockWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::codec::detail {
namespace {

// A match this long is taken at once, without looking for a better one at
// the next position.
constexpr std::size_t kGoodMatch = 24;
// The least score a match must beat (see scoreOf): a 4-byte match far
// back costs more bits than its 4 literals.
constexpr int kMinScore = 12;
// Positions inside a match that are remembered for later searches: the
// first and last kInsertEnds of it. Inner positions of long matches rarely
// start the best later match, and skipping them saves table work.
constexpr std::size_t kInsertEnds = 16;
// A literal run this long (as a power of two) without any match found
// makes the literal scan skip ahead.
constexpr unsigned kSkipTrigger = 7;
// The largest stride: longer ones lose the matches that follow a run too
// often, except in data that looks random (see looksRandom), where matches
// are rare anyway.
constexpr std::size_t kMaxSkip = 4;
constexpr std::size_t kMaxRandomSkip = 32;
// Literals written early for the backlog (see below) end the run the stride
// grows with in ordinary data. In random-looking data the run goes on,
// counted as at most this long, so that the scan does not fall back to
// single steps after every backlog.
constexpr std::size_t kRandomRunMemory = 2048;
// Literal backlog beyond which literals are written even without a match.
constexpr std::size_t kMaxLiteralBacklog = 8 * kMaxL;
constexpr std::size_t kMaxMatchLength = 100 * kMaxM;
// Positions are 32-bit; larger inputs are cut into independent segments.
constexpr std::size_t kSegmentSize = std::size_t{1} << 30;
// The last bytes of the input are never the start of a match, which lets
// the searches load 8 bytes at a time without bounds checks.
constexpr std::size_t kTailBytes = 8;

// Both tables keep, per hash line, the four most recent positions with that
// hash, newest first, each with a check taken from its first 4 bytes so that
// most candidates are rejected without touching the input. Positions are
// stored as entries: the segment's base plus the offset.

// For any input: 32-bit entries and the whole 4 bytes as the check. The base
// grows with every segment encoded, so entries of earlier ones (below it)
// are stale and the table needs no clearing per segment.
struct alignas(32) WideLine {
    std::array<std::uint32_t, 4> pos;
    std::array<std::uint32_t, 4> value;
};

struct WideTable {
    using Line = WideLine;
    static constexpr unsigned kHashBits = 14;  // 512 KiB
    static constexpr bool kExactCheck = true;
    static constexpr bool kClearPerSegment = false;
    static constexpr unsigned kSlotBits = 1;  // candidate bits per slot

    // Bit i set: slot i holds an entry at or above `lowest` (of the current
    // segment, within reach) whose first 4 bytes are v.
    static unsigned candidatesOf(const Line& line, std::uint32_t v, std::uint32_t lowest) noexcept {
#if defined(__SSE2__)
        const __m128i values = _mm_load_si128(reinterpret_cast<const __m128i*>(line.value.data()));
        const __m128i positions = _mm_load_si128(reinterpret_cast<const __m128i*>(line.pos.data()));
        // Unsigned pos >= lowest as a signed comparison of both with the top bit flipped.
        const __m128i flip = _mm_set1_epi32(std::numeric_limits<int>::min());
        const __m128i fresh = _mm_cmpgt_epi32(_mm_xor_si128(positions, flip),
                                              _mm_xor_si128(_mm_set1_epi32(static_cast<int>(lowest - 1)), flip));
        const __m128i same = _mm_cmpeq_epi32(values, _mm_set1_epi32(static_cast<int>(v)));
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(same, fresh))));
#else
        unsigned slots = 0;
        for (unsigned slot = 0; slot < 4; ++slot)
            slots |= static_cast<unsigned>(line.value[slot] == v && line.pos[slot] >= lowest) << slot;
        return slots;
#endif
    }

    static std::uint32_t entryOf(const Line& line, unsigned slot) noexcept {
        return line.pos[slot];
    }

    // Makes (entry, v) the newest of the line, dropping the oldest.
    static void push(Line& line, std::uint32_t entry, std::uint32_t v) noexcept {
#if defined(__SSE2__)
        auto* positions = reinterpret_cast<__m128i*>(line.pos.data());
        auto* values = reinterpret_cast<__m128i*>(line.value.data());
        _mm_store_si128(positions, _mm_or_si128(_mm_slli_si128(_mm_load_si128(positions), 4),
                                                _mm_cvtsi32_si128(static_cast<int>(entry))));
        _mm_store_si128(
            values, _mm_or_si128(_mm_slli_si128(_mm_load_si128(values), 4), _mm_cvtsi32_si128(static_cast<int>(v))));
#else
        for (unsigned slot = 3; slot > 0; --slot) {
            line.pos[slot] = line.pos[slot - 1];
            line.value[slot] = line.value[slot - 1];
        }
        line.pos[0] = entry;
        line.value[0] = v;
#endif
    }
};

// For segments of up to 64 KiB (the chunks of the resource-fork form): a
// quarter of the size, so that it stays in the core's cache next to the
// input and the block writer (the search slows down markedly once it does
// not). Lines are 16 bytes of four 32-bit slots, each a 16-bit entry
// (offset + 1, 0 is empty) under a 16-bit check, the top 16 bits of the 4
// bytes (a candidate's 4 bytes are compared before use): a push is one
// 4-byte shift of the line. The table is cleared per segment.
struct alignas(16) CompactLine {
    std::array<std::uint32_t, 4> slot;  // check << 16 | entry
};

struct CompactTable {
    using Line = CompactLine;
    static constexpr unsigned kHashBits = 13;
    static constexpr bool kExactCheck = false;
    static constexpr bool kClearPerSegment = true;
    static constexpr unsigned kSlotBits = 4;
    static constexpr std::size_t kMaxSegment = std::size_t{1} << 16;

    static std::uint32_t entryOf(const Line& line, unsigned slot) noexcept { return line.slot[slot] & 0xFFFFu; }

    // Bit 4i set: slot i holds an entry whose check matches v's.
    static unsigned candidatesOf(const Line& line, std::uint32_t v, std::uint32_t /*lowest*/) noexcept {
#if defined(__SSE2__)
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&line));
        const unsigned same =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(v >> 16)))));
        const unsigned empty = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, _mm_setzero_si128())));
        return (same >> 2) & ~empty & 0x1111u;
#else
        unsigned slots = 0;
        for (unsigned slot = 0; slot < 4; ++slot)
            slots |= static_cast<unsigned>((line.slot[slot] >> 16) == (v >> 16) && (line.slot[slot] & 0xFFFFu) != 0)
                     << (4 * slot);
        return slots;
#endif
    }

    static void push(Line& line, std::uint32_t entry, std::uint32_t v) noexcept {
        const std::uint32_t slot = (v & 0xFFFF0000u) | entry;
#if defined(__SSE2__)
        auto* x = reinterpret_cast<__m128i*>(&line);
        _mm_store_si128(x,
                        _mm_or_si128(_mm_slli_si128(_mm_load_si128(x), 4), _mm_cvtsi32_si128(static_cast<int>(slot))));
#else
        for (unsigned i = 3; i > 0; --i)
            line.slot[i] = line.slot[i - 1];
        line.slot[0] = slot;
#endif
    }
};

struct Match {
    std::size_t start = 0;
    std::size_t length = 0;  // 0: none
    std::size_t distance = 0;
    [[nodiscard]] std::size_t end() const noexcept { return start + length; }
};

// Estimated worth of a match: about 6 bits per byte it covers against the
// bits its distance takes. Repeating the previous distance costs nearly none.
inline int scoreOf(const Match& m, std::size_t previousDistance) noexcept {
    const int distanceCost = m.distance == previousDistance ? 0 : std::bit_width(m.distance);
    return 6 * static_cast<int>(m.length) - distanceCost;
}

// Whether the bytes at every 32nd position of `in` are spread over the byte
// values nearly evenly, as in compressed or encrypted data: the chance that
// two samples are equal stays below 2^-7.5 (it is 2^-8 for random bytes and
// far above for text, code or tables). Cheap enough to ask of every segment.
bool looksRandom(std::span<const std::uint8_t> in) noexcept {
    constexpr std::size_t kStride = 32;
    constexpr std::size_t kMinSamples = 1024;
    if (in.size() < kStride * kMinSamples)
        return false;
    std::array<std::uint32_t, 256> counts{};
    std::uint64_t samples = 0;
    for (std::size_t i = 0; i < in.size(); i += kStride, ++samples)
        ++counts[in[i]];
    std::uint64_t pairs = 0;  // ordered pairs of equal samples, each with itself included
    for (const std::uint32_t c : counts)
        pairs += std::uint64_t{c} * c;
    // pairs / samples^2 < 2^-7.5 = 1 / 181.02
    return pairs * 181 < samples * samples;
}

template <class Table>
class Encoder {
public:
    using Line = typename Table::Line;

    // The line index of the 4 bytes at p.
    [[nodiscard]] std::uint32_t hashAt(const std::uint8_t* p) const noexcept {
        return (load32(p) * 2654435761u) >> m_hashShift;
    }

    // Inlined into the cloned entry points below. Random: the segment looks
    // random (see looksRandom); each kind has its own entry points, so that
    // ordinary data pays nothing for what only random-looking data needs.
    template <bool Random>
    TOLVANE_INLINE void encodeSegment(std::span<const std::uint8_t> in, LZFSEBlockWriter& writer);

private:
    // Remembers positions [from, to).
    TOLVANE_INLINE void insertRange(std::size_t from, std::size_t to) noexcept {
        // Locals: the vector stores of Table::push() may alias any member.
        const std::uint8_t* const in = m_in;
        Line* const table = m_table.data();
        const std::uint32_t base = entryBase();
        const unsigned shift = m_hashShift;
        for (std::size_t p = from; p < to; ++p) {
            const std::uint32_t v = load32(in + p);
            Table::push(table[(v * 2654435761u) >> shift], base + static_cast<std::uint32_t>(p), v);
        }
    }
    // The best match starting at p (p >= m_literalStart), and remembers p.
    // Matches of `floor` bytes or fewer may be missed: they cannot win.
    TOLVANE_INLINE [[nodiscard]] Match search(std::size_t p, std::size_t floor) noexcept {
        const std::uint32_t v = load32(m_in + p);
        Line& line = m_table[hashAt(m_in + p)];
        return search(p, line, v, Table::candidatesOf(line, v, lowestReference(p)), floor);
    }
    // The same with p's line, first 4 bytes and candidates already known.
    TOLVANE_INLINE [[nodiscard]] Match search(std::size_t p, Line& line, std::uint32_t v, unsigned candidates,
                                              std::size_t floor) noexcept;
    // The oldest position a match at p may refer to, as a table entry.
    [[nodiscard]] std::uint32_t lowestReference(std::size_t p) const noexcept {
        return entryBase() + static_cast<std::uint32_t>(p > kMaxD ? p - kMaxD : 0);
    }
    TOLVANE_INLINE [[nodiscard]] std::size_t matchLength(std::size_t p, std::size_t ref) const noexcept;
    // Grows the match backwards over equal bytes not yet written.
    void extendBackward(Match& m) const noexcept {
        while (m.start > m_literalStart && m.start > m.distance &&
               m_in[m.start - 1] == m_in[m.start - 1 - m.distance]) {
            --m.start;
            ++m.length;
        }
    }
    // Remembers positions from p on that have no candidate at all (most of
    // a literal run; deep into a long run only every second to fourth one
    // is looked at) and returns the first one that has, or where the
    // literal backlog is due, or scanEnd (either may be passed by a stride).
    // When it stops at a position with candidates, `line`, `v` and
    // `candidates` are those of that position; otherwise `line` is null.
    template <bool Random>
    TOLVANE_INLINE [[nodiscard]] std::size_t skipLiterals(std::size_t p, std::size_t scanEnd, Line*& line,
                                                          std::uint32_t& v, unsigned& candidates) noexcept;
    // Where the literal run that the stride grows with began.
    [[nodiscard]] std::size_t randomRunStart() const noexcept {
        if (m_literalStart != m_backlogEnd)
            return m_literalStart;
        return std::max(m_runStart, m_literalStart - std::min(m_literalStart, kRandomRunMemory));
    }
    TOLVANE_INLINE void emitMatch(const Match& m);
    void emitLiterals(std::size_t count);

    std::array<Line, std::size_t{1} << Table::kHashBits> m_table{};
    static constexpr unsigned m_hashShift = 32 - Table::kHashBits;
    // The entry of the segment's first byte (see the tables): always 1 in a
    // table cleared per segment.
    std::uint32_t m_base = 1;
    [[nodiscard]] std::uint32_t entryBase() const noexcept { return Table::kClearPerSegment ? 1 : m_base; }
    const std::uint8_t* m_in = nullptr;
    std::size_t m_size = 0;
    std::size_t m_literalStart = 0;
    // Where the last literals written for the backlog ended, and where the
    // run they belong to began.
    std::size_t m_backlogEnd = 0;
    std::size_t m_runStart = 0;
    std::size_t m_previousDistance = 0;
    std::size_t m_maxSkip = kMaxSkip;
    LZFSEBlockWriter* m_writer = nullptr;
};

// Length of the match at p against ref (p below the tail bytes), up to the
// input's last byte but one: the byte after a match always exists.
template <class Table>
inline std::size_t Encoder<Table>::matchLength(std::size_t p, std::size_t ref) const noexcept {
    const std::size_t limit = std::min(m_size - p - 1, kMaxMatchLength);
    std::size_t length = 0;
#if defined(__SSE2__)
    // 16 bytes a step: most matches end within the first, so the loop's
    // exit is predicted far more often than with 8-byte steps.
    while (length + 16 <= limit) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_in + p + length));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_in + ref + length));
        const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
        if (differ != 0)
            return length + static_cast<std::size_t>(std::countr_zero(differ));
        length += 16;
    }
#endif
    while (length + 8 <= limit) {
        const std::uint64_t diff = load64(m_in + p + length) ^ load64(m_in + ref + length);
        if (diff != 0)
            return length + (static_cast<std::size_t>(std::countr_zero(diff)) >> 3);
        length += 8;
    }
    while (length < limit && m_in[p + length] == m_in[ref + length])
        ++length;
    return length;
}

template <class Table>
inline Match Encoder<Table>::search(std::size_t p, Line& line, std::uint32_t v, unsigned candidates,
                                    std::size_t floor) noexcept {
    const std::uint32_t pos = entryBase() + static_cast<std::uint32_t>(p);

    Match best;
    int bestScore = kMinScore;
    if (m_previousDistance != 0 && m_previousDistance <= p && load32(m_in + p - m_previousDistance) == v) {
        best = {p, matchLength(p, p - m_previousDistance), m_previousDistance};
        bestScore = scoreOf(best, m_previousDistance);
    }
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned slot = static_cast<unsigned>(std::countr_zero(candidates)) / Table::kSlotBits;
        const std::size_t ref = Table::entryOf(line, slot) - entryBase();
        if (!Table::kExactCheck && load32(m_in + ref) != v)
            continue;
        // A candidate can only win if it also matches the byte where the
        // best so far stops, or the floor.
        const std::size_t check = std::max(best.length, floor);
        if (m_in[p + check] != m_in[ref + check])
            continue;
        const Match m{p, matchLength(p, ref), p - ref};
        const int score = scoreOf(m, m_previousDistance);
        if (score > bestScore) {
            best = m;
            bestScore = score;
        }
    }
    Table::push(line, pos, v);
    return best;
}

template <class Table>
template <bool Random>
inline std::size_t Encoder<Table>::skipLiterals(std::size_t p, std::size_t scanEnd, Line*& foundLine,
                                                std::uint32_t& foundValue, unsigned& foundCandidates) noexcept {
    // Locals, so that the table stores need not be assumed to change them.
    const std::uint8_t* const in = m_in;
    Line* const table = m_table.data();
    const std::uint32_t base = entryBase();
    const unsigned shift = m_hashShift;
    const std::size_t distance = m_previousDistance;
    const std::size_t runStart = Random ? randomRunStart() : m_literalStart;
    const std::size_t maxSkip = m_maxSkip;
    const std::size_t end = std::min(scanEnd, m_literalStart + kMaxLiteralBacklog + 1);
    foundLine = nullptr;
    if (p >= end)
        return p;
    std::uint32_t v = load32(in + p);
    std::uint32_t h = (v * 2654435761u) >> shift;
    while (true) {
        // The line of the next position is fetched while this one is checked.
        const std::uint32_t next = load32(in + p + 1);
        const std::uint32_t nextHash = (next * 2654435761u) >> shift;
        __builtin_prefetch(&table[nextHash]);
        Line& line = table[h];
        const std::uint32_t lowest = base + static_cast<std::uint32_t>(p > kMaxD ? p - kMaxD : 0);
        const unsigned candidates = Table::candidatesOf(line, v, lowest);
        if (candidates != 0 || (distance != 0 && distance <= p && load32(in + p - distance) == v)) {
            foundLine = &line;
            foundValue = v;
            foundCandidates = candidates;
            return p;
        }
        Table::push(line, base + static_cast<std::uint32_t>(p), v);
        // Long runs without a match are most likely incompressible: the
        // search strides through them faster the longer they get.
        const std::size_t step = std::min(1 + ((p - runStart) >> kSkipTrigger), maxSkip);
        p += step;
        if (p >= end)
            return p;
        if (step == 1) {
            v = next;
            h = nextHash;
        } else {
            v = load32(in + p);
            h = (v * 2654435761u) >> shift;
        }
    }
}

template <class Table>
inline void Encoder<Table>::emitMatch(const Match& m) {
    m_writer->addMatch(m_in + m_literalStart, m.start - m_literalStart, m.length,
                       static_cast<std::uint32_t>(m.distance));
    m_literalStart = m.end();
    m_previousDistance = m.distance;
}

template <class Table>
void Encoder<Table>::emitLiterals(std::size_t count) {
    // Literal-only runs keep the distance, so the next match may repeat it.
    const std::size_t distance = m_previousDistance != 0 ? m_previousDistance : 1;
    m_writer->addMatch(m_in + m_literalStart, count, 0, static_cast<std::uint32_t>(distance));
    // A backlog right after another continues its run.
    m_runStart = m_literalStart == m_backlogEnd ? m_runStart : m_literalStart;
    m_literalStart += count;
    m_backlogEnd = m_literalStart;
}

template <class Table>
template <bool Random>
inline void Encoder<Table>::encodeSegment(std::span<const std::uint8_t> in, LZFSEBlockWriter& writer) {
    m_in = in.data();
    m_size = in.size();
    m_literalStart = 0;
    m_previousDistance = 0;
    m_maxSkip = Random ? kMaxRandomSkip : kMaxSkip;
    m_backlogEnd = std::numeric_limits<std::size_t>::max();
    m_writer = &writer;
    writer.setInput(m_in, m_size);
    if constexpr (Table::kClearPerSegment) {
        m_table.fill({});
    } else if (std::uint64_t{m_base} + m_size + 1 > 0xFFFFFFFFu) {
        m_table.fill({});
        m_base = 1;
    }

    const std::size_t scanEnd = m_size > kTailBytes ? m_size - kTailBytes : 0;
    std::size_t p = 0;
    while (p < scanEnd) {
        Line* line = nullptr;
        std::uint32_t v = 0;
        unsigned candidates = 0;
        p = skipLiterals<Random>(p, scanEnd, line, v, candidates);
        if (p - m_literalStart > kMaxLiteralBacklog)
            emitLiterals(kMaxLiteralBacklog - kMaxLiteralBacklog % kMaxL);
        if (line == nullptr) {
            // The backlog was due: go on scanning after writing it.
            if (p >= scanEnd)
                break;
            continue;
        }
        Match match = search(p, *line, v, candidates, 0);
        if (match.length == 0) {
            ++p;
            continue;
        }
        extendBackward(match);
        // A short match waits while the next position offers a better one;
        // a repeated distance, nearly free to code, is taken at once.
        while (match.length < kGoodMatch && match.distance != m_previousDistance && p + 1 < scanEnd) {
            ++p;
            Match next = search(p, match.end() - p);
            if (next.length == 0)
                break;
            extendBackward(next);
            if (scoreOf(next, m_previousDistance) <= scoreOf(match, m_previousDistance) + 4)
                break;
            match = next;
        }
        if (match.start - m_literalStart > kMaxLiteralBacklog)
            emitLiterals(kMaxLiteralBacklog - kMaxLiteralBacklog % kMaxL);
        // Searches stop a byte short of the end, which may match as well.
        if (match.end() + 1 == m_size && m_in[m_size - 1] == m_in[m_size - 1 - match.distance])
            ++match.length;
        emitMatch(match);
        const std::size_t end = std::min(match.end(), scanEnd);
        const std::size_t from = p + 1;
        if (end - std::min(end, from) > 2 * kInsertEnds) {
            insertRange(from, from + kInsertEnds);
            insertRange(end - kInsertEnds, end);
        } else {
            insertRange(from, end);
        }
        p = match.end();
    }
    if (m_literalStart < m_size) {
        while (m_size - m_literalStart > kMaxLiteralBacklog)
            emitLiterals(kMaxLiteralBacklog - kMaxLiteralBacklog % kMaxL);
        emitLiterals(m_size - m_literalStart);
    }
    if constexpr (!Table::kClearPerSegment)
        m_base += static_cast<std::uint32_t>(m_size) + 1;
}

// Per thread. The compact table and the block writer, which every 64 KiB
// chunk works through at random, share one block of memory that is asked for
// in a single 2 MiB page where the system offers them: spread over 4 KiB
// pages they take about 80 address translations, more than the core caches,
// and the misses cost a page walk each. The wide table is made on its first
// use: a thread that only ever encodes 64 KiB chunks never touches it.
struct EncoderState {
    Encoder<CompactTable> compact;
    LZFSEBlockWriter writer;
    std::unique_ptr<Encoder<WideTable>> wide;
};

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kStateBytes = (sizeof(EncoderState) + kHugePage - 1) / kHugePage * kHugePage;

struct StateDeleter {
    void operator()(EncoderState* state) const noexcept {
        state->~EncoderState();
        std::free(state);
    }
};

std::unique_ptr<EncoderState, StateDeleter> makeState() {
    void* memory = std::aligned_alloc(kHugePage, kStateBytes);
    if (memory == nullptr)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the state works the same, a bit slower.
    (void)madvise(memory, kStateBytes, MADV_HUGEPAGE);
#endif
    return std::unique_ptr<EncoderState, StateDeleter>(new (memory) EncoderState());
}

// Below this a segment goes to the wide table, which needs no clearing.
constexpr std::size_t kMinCompactSegment = std::size_t{1} << 14;

TOLVANE_CPU_CLONES void encodeWide(Encoder<WideTable>& encoder, std::span<const std::uint8_t> in,
                                   LZFSEBlockWriter& writer) {
    encoder.encodeSegment<false>(in, writer);
}

TOLVANE_CPU_CLONES void encodeWideRandom(Encoder<WideTable>& encoder, std::span<const std::uint8_t> in,
                                         LZFSEBlockWriter& writer) {
    encoder.encodeSegment<true>(in, writer);
}

TOLVANE_CPU_CLONES void encodeCompact(Encoder<CompactTable>& encoder, std::span<const std::uint8_t> in,
                                      LZFSEBlockWriter& writer) {
    encoder.encodeSegment<false>(in, writer);
}

TOLVANE_CPU_CLONES void encodeCompactRandom(Encoder<CompactTable>& encoder, std::span<const std::uint8_t> in,
                                            LZFSEBlockWriter& writer) {
    encoder.encodeSegment<true>(in, writer);
}

}  // namespace

std::size_t encodeLZFSEStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& buffer,
                              std::size_t limit) {
    thread_local const std::unique_ptr<EncoderState, StateDeleter> state = makeState();
    LZFSEBlockWriter& writer = state->writer;
    writer.start(buffer, limit);
    for (std::size_t pos = 0; pos < input.size(); pos += kSegmentSize) {
        const auto segment = input.subspan(pos, std::min(kSegmentSize, input.size() - pos));
        const bool random = looksRandom(segment);
        if (segment.size() >= kMinCompactSegment && segment.size() <= CompactTable::kMaxSegment) {
            (random ? encodeCompactRandom : encodeCompact)(state->compact, segment, writer);
        } else {
            if (!state->wide)
                state->wide = std::make_unique<Encoder<WideTable>>();
            (random ? encodeWideRandom : encodeWide)(*state->wide, segment, writer);
        }
        if (writer.size() > limit)
            return 0;
    }
    writer.flush();
    const std::size_t size = writer.size() + kEndMarkerSize;
    if (size > limit)
        return 0;
    if (buffer.size() < size)
        buffer.resize(size);
    store32(buffer.data() + writer.size(), kMagicEnd);
    return size;
}

}  // namespace tolvane::codec::detail
