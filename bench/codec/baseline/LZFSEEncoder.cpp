// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#include "baseline/LZFSEEncoder.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/Format.h"
#include "baseline/LZFSEBlockWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace tolvane::codec::baseline {
using namespace detail;
namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kHashLines = std::size_t{1} << kHashBits;
// A match this long is taken at once rather than compared with a later one.
constexpr std::size_t kGoodMatch = 40;
// Literal backlog beyond which literals are written even without a match.
constexpr std::size_t kMaxLiteralBacklog = 8 * kMaxL;
constexpr std::size_t kMaxMatchLength = 100 * kMaxM;
// Positions are 32-bit; larger inputs are cut into independent segments.
constexpr std::size_t kSegmentSize = std::size_t{1} << 30;
// The last bytes of the input are never the start of a match, which lets
// match extension load 8 bytes at a time without bounds checks.
constexpr std::size_t kTailBytes = 8;

// Four most recent positions with the same hash, newest first, with the 4
// bytes found at each so most candidates are rejected without touching the
// input. Positions count from a base that grows with every segment encoded,
// so entries left by earlier segments (below the base) are simply stale and
// the 512 KiB table needs no clearing per call.
struct HashLine {
    std::array<std::uint32_t, 4> pos;
    std::array<std::uint32_t, 4> value;
};

struct Match {
    std::size_t start = 0;
    std::size_t ref = 0;
    std::size_t length = 0;  // 0: none
};

inline std::uint32_t hashOf(std::uint32_t v) noexcept {
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Writes matches and literal runs in order; `literalStart` is the first byte
// not yet written.
struct Emitter {
    LZFSEBlockWriter& writer;
    const std::uint8_t* in;
    std::size_t literalStart = 0;

    void match(const Match& m) {
        writer.addMatch(in + literalStart, m.start - literalStart, m.length,
                        static_cast<std::uint32_t>(m.start - m.ref));
        literalStart = m.start + m.length;
    }

    void literals(std::size_t count) {
        writer.addMatch(in + literalStart, count, 0, 1);
        literalStart += count;
    }
};

class Encoder {
public:
    void encodeSegment(std::span<const std::uint8_t> in, LZFSEBlockWriter& writer);

private:
    [[nodiscard]] Match longestMatch(const HashLine& line, unsigned candidates, std::size_t p) const noexcept;

    std::array<HashLine, kHashLines> m_table{};
    std::uint32_t m_base = 1;  // absolute position of the segment's first byte
    const std::uint8_t* m_in = nullptr;
    std::size_t m_size = 0;
};

// Bit i set: slot i holds the same 4 bytes as position p.
inline unsigned matchingSlots(const HashLine& line, std::uint32_t v) noexcept {
    unsigned slots = 0;
    for (unsigned slot = 0; slot < 4; ++slot)
        slots |= static_cast<unsigned>(line.value[slot] == v) << slot;
    return slots;
}

inline void insert(HashLine& line, std::uint32_t pos, std::uint32_t v) noexcept {
    line.pos[3] = line.pos[2];
    line.pos[2] = line.pos[1];
    line.pos[1] = line.pos[0];
    line.pos[0] = pos;
    line.value[3] = line.value[2];
    line.value[2] = line.value[1];
    line.value[1] = line.value[0];
    line.value[0] = v;
}

// The longest of the candidate slots' matches at p, the newest on a tie.
Match Encoder::longestMatch(const HashLine& line, unsigned candidates, std::size_t p) const noexcept {
    Match best;
    const std::size_t limit = m_size - p - kTailBytes;
    for (; candidates != 0; candidates &= candidates - 1) {
        const unsigned slot = static_cast<unsigned>(std::countr_zero(candidates));
        if (line.pos[slot] < m_base)  // left by an earlier segment
            continue;
        const std::size_t ref = line.pos[slot] - m_base;
        if (p - ref > kMaxD)
            continue;
        // A candidate can only win if it also matches the byte where the
        // best so far stops (always inside the input: best.length < n - p).
        if (best.length != 0 && m_in[p + best.length] != m_in[ref + best.length])
            continue;
        std::size_t length = 4;
        while (length < limit) {
            const std::uint64_t diff = load64(m_in + p + length) ^ load64(m_in + ref + length);
            if (diff != 0) {
                length += static_cast<std::size_t>(std::countr_zero(diff)) >> 3;
                break;
            }
            length += 8;
        }
        if (length > best.length)
            best = {p, ref, length};
    }
    return best;
}

// A long match is written at once. A short one waits one match: the next one
// found either starts after it (both are kept) or overlaps it, and then only
// the longer of the two is kept.
void take(const Match& match, Match& pending, Emitter& emit) {
    if (match.length >= kGoodMatch) {
        emit.match(match);
        pending = {};
    } else if (pending.length == 0) {
        pending = match;
    } else if (pending.start + pending.length <= match.start) {
        emit.match(pending);
        pending = match;
    } else {
        emit.match(match.length > pending.length ? match : pending);
        pending = {};
    }
}

void Encoder::encodeSegment(std::span<const std::uint8_t> in, LZFSEBlockWriter& writer) {
    m_in = in.data();
    m_size = in.size();
    if (std::uint64_t{m_base} + m_size + 1 > 0xFFFFFFFFu) {
        m_table = {};
        m_base = 1;
    }

    Emitter emit{writer, m_in};
    Match pending;
    const std::size_t scanEnd = m_size > kTailBytes ? m_size - kTailBytes : 0;
    std::uint32_t v = scanEnd > 0 ? load32(m_in) : 0;
    std::uint32_t h = hashOf(v);
    for (std::size_t p = 0; p < scanEnd; ++p) {
        // The next line is fetched while this one is searched.
        const std::uint32_t next = load32(m_in + p + 1);
        const std::uint32_t nextHash = hashOf(next);
        __builtin_prefetch(&m_table[nextHash]);
        HashLine& line = m_table[h];
        const std::uint32_t value = v;
        v = next;
        h = nextHash;
        if (p < emit.literalStart) {  // inside a written match: only remember p
            insert(line, m_base + static_cast<std::uint32_t>(p), value);
            continue;
        }
        const unsigned candidates = matchingSlots(line, value);
        Match match;
        if (candidates != 0)
            match = longestMatch(line, candidates, p);
        insert(line, m_base + static_cast<std::uint32_t>(p), value);

        if (match.length == 0) {
            // A long literal backlog is written even without a match.
            if (p - emit.literalStart > kMaxLiteralBacklog) {
                if (pending.length != 0) {
                    emit.match(pending);
                    pending = {};
                } else {
                    emit.literals(kMaxL);
                }
            }
            continue;
        }
        match.length = std::min(match.length, kMaxMatchLength);
        while (match.start > emit.literalStart && match.ref > 0 && m_in[match.start - 1] == m_in[match.ref - 1]) {
            --match.start;
            --match.ref;
            ++match.length;
        }
        take(match, pending, emit);
    }
    if (pending.length != 0)
        emit.match(pending);
    if (emit.literalStart < m_size)
        emit.literals(m_size - emit.literalStart);
    m_base += static_cast<std::uint32_t>(m_size) + 1;
}

struct EncoderState {
    Encoder encoder;
    LZFSEBlockWriter writer;
};

}  // namespace

bool encodeLZFSEStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, std::size_t limit) {
    thread_local std::unique_ptr<EncoderState> state = std::make_unique<EncoderState>();
    out.clear();
    out.reserve(limit + 1024);
    state->writer.start(out);
    for (std::size_t pos = 0; pos < input.size(); pos += kSegmentSize) {
        state->encoder.encodeSegment(input.subspan(pos, std::min(kSegmentSize, input.size() - pos)), state->writer);
        if (out.size() > limit)
            return false;
    }
    state->writer.flush();
    const std::size_t at = out.size();
    out.resize(at + kEndMarkerSize);
    store32(out.data() + at, kMagicEnd);
    return out.size() <= limit;
}

}  // namespace tolvane::codec::baseline
