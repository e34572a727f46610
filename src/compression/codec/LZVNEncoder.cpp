#include "compression/codec/LZVNEncoder.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/Format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

namespace tolvane::codec::detail {
namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kMaxDistance = 65535;
constexpr std::size_t kMaxShortDistance = 1535;
constexpr std::size_t kMaxMediumDistance = 16383;
constexpr std::size_t kMaxMediumLength = 34;
constexpr std::size_t kMaxLongRun = 271;  // long literal and long match-only
constexpr std::size_t kLiteralBacklog = 400;
constexpr std::size_t kTailBytes = 8;

// Positions count from a base that grows with every input, so entries of
// earlier inputs (below the base) are recognisably stale and the table needs
// no clearing per call; a stale entry stands for position 0.
struct Entry {
    std::uint32_t pos;
    std::uint32_t value;
};
using Bucket = std::array<Entry, 4>;

struct Candidate {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t distance = 0;
    std::size_t gain = 0;  // bytes saved over literals; 0: none
    [[nodiscard]] std::size_t end() const { return start + length; }
};

inline std::uint32_t hashOf(std::uint32_t v) noexcept {
    return (((v & 0xFFFFFF) * 4161u) >> 12) & ((1u << kHashBits) - 1);
}

inline unsigned equalLeadingBytes(std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint32_t x = a ^ b;
    return x == 0 ? 4 : static_cast<unsigned>(std::countr_zero(x)) >> 3;
}

class Encoder {
public:
    void encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

private:
    [[nodiscard]] Candidate bestCandidate(const Bucket& bucket, std::size_t p, std::uint32_t v) const noexcept;
    [[nodiscard]] bool extend(std::size_t p, std::size_t ref, std::uint32_t v, Candidate& c) const noexcept;
    // Whether up to 3 literals are left for the following match instruction.
    enum class Tail { emit, keepForMatch };
    void emitLiterals(std::size_t count, Tail tail = Tail::emit);
    void emitMatch(const Candidate& m);
    void take(const Candidate& best, Candidate& pending);
    void finish(std::vector<std::uint8_t>& out);
    void ensure(std::size_t bytes);
    void put(std::uint8_t b) { m_buf[m_out++] = b; }
    void putLiterals(const std::uint8_t* src, std::size_t count);

    std::array<Bucket, std::size_t{1} << kHashBits> m_table{};
    std::uint32_t m_base = 1;
    std::uint32_t m_firstValue = 0;  // stands in for the values of stale entries
    const std::uint8_t* m_in = nullptr;
    std::size_t m_size = 0;
    std::size_t m_literalStart = 0;
    std::size_t m_previousDistance = 0;
    std::vector<std::uint8_t>* m_bufOwner = nullptr;
    std::uint8_t* m_buf = nullptr;
    std::size_t m_out = 0;
};

void Encoder::ensure(std::size_t bytes) {
    if (m_out + bytes > m_bufOwner->size()) {
        m_bufOwner->resize(std::max(2 * m_bufOwner->size(), m_out + bytes));
        m_buf = m_bufOwner->data();
    }
}

void Encoder::putLiterals(const std::uint8_t* src, std::size_t count) {
    std::memcpy(m_buf + m_out, src, count);
    m_out += count;
}

// Measures the match at reference `ref` for position p: at least 3 equal
// bytes, extended forward and then backward as far as the bytes agree.
bool Encoder::extend(std::size_t p, std::size_t ref, std::uint32_t v, Candidate& c) const noexcept {
    const unsigned first = equalLeadingBytes(load32(m_in + ref), v);
    if (first < 3)
        return false;
    std::size_t length = first;
    if (first == 4) {
        while (p + length + 4 < m_size) {
            const unsigned n = equalLeadingBytes(load32(m_in + p + length), load32(m_in + ref + length));
            length += n;
            if (n < 4)
                break;
        }
    }
    std::size_t start = p;
    while (ref > 0 && start > m_literalStart && m_in[start - 1] == m_in[ref - 1]) {
        --start;
        --ref;
        ++length;
    }
    c = {start, length, start - ref, 0};
    return true;
}

// Writes literal instructions for the next `count` bytes, or all but up to 3
// of them, which the following match instruction then carries.
void Encoder::emitLiterals(std::size_t count, Tail tail) {
    const std::uint8_t* src = m_in + m_literalStart;
    const std::size_t total = count;
    while (count > 15) {
        const std::size_t n = std::min(count, kMaxLongRun);
        ensure(2 + n);
        put(0xE0);
        put(static_cast<std::uint8_t>(n - 16));
        putLiterals(src, n);
        src += n;
        count -= n;
    }
    if (count > (tail == Tail::keepForMatch ? 3u : 0u)) {
        ensure(1 + count);
        put(static_cast<std::uint8_t>(0xE0 | count));
        putLiterals(src, count);
        count = 0;
    }
    m_literalStart += total - count;
}

void Encoder::emitMatch(const Candidate& m) {
    emitLiterals(m.start - m_literalStart, Tail::keepForMatch);
    const std::size_t literals = m.start - m_literalStart;
    const std::uint8_t* src = m_in + m_literalStart;

    const std::size_t d = m.distance;
    std::size_t rest = m.length;
    const std::size_t first = std::min(rest, 10 - 2 * literals);
    rest -= first;
    const auto ll = static_cast<std::uint8_t>(literals << 6);
    const auto mmm = static_cast<std::uint8_t>((first - 3) << 3);
    ensure(3 + literals + 2 * (rest / kMaxLongRun + 2));
    if (d == m_previousDistance) {
        put(literals == 0 ? static_cast<std::uint8_t>(0xF0 | first) : static_cast<std::uint8_t>(ll | mmm | 6));
    } else if (d <= kMaxShortDistance) {
        put(static_cast<std::uint8_t>(ll | mmm | (d >> 8)));
        put(static_cast<std::uint8_t>(d));
    } else if (d > kMaxMediumDistance || rest == 0 || first + rest > kMaxMediumLength) {
        put(static_cast<std::uint8_t>(ll | mmm | 7));
        put(static_cast<std::uint8_t>(d));
        put(static_cast<std::uint8_t>(d >> 8));
    } else {
        const std::size_t length = first + rest - 3;
        rest = 0;
        put(static_cast<std::uint8_t>(0xA0 | (literals << 3) | (length >> 2)));
        const auto word = static_cast<std::uint16_t>((d << 2) | (length & 3));
        put(static_cast<std::uint8_t>(word));
        put(static_cast<std::uint8_t>(word >> 8));
    }
    putLiterals(src, literals);
    while (rest > 15) {
        const std::size_t n = std::min(rest, kMaxLongRun);
        put(0xF0);
        put(static_cast<std::uint8_t>(n - 16));
        rest -= n;
    }
    if (rest > 0)
        put(static_cast<std::uint8_t>(0xF0 | rest));
    m_previousDistance = d;
    m_literalStart = m.end();
}

// The best match for position p among the bucket's entries and the previous
// distance, by bytes saved; a later end breaks ties.
Candidate Encoder::bestCandidate(const Bucket& bucket, std::size_t p, std::uint32_t v) const noexcept {
    Candidate best;
    auto consider = [&](const Candidate& c) {
        if (c.gain > best.gain || (c.gain == best.gain && c.end() > best.end() + 1))
            best = c;
    };
    for (const Entry& e : bucket) {
        const bool stale = e.pos < m_base;
        const std::uint32_t value = stale ? m_firstValue : e.value;
        if (((value ^ v) & 0xFFFFFF) != 0)  // fewer than 3 equal bytes: the common case
            continue;
        const std::size_t pos = stale ? 0 : e.pos - m_base;
        Candidate c;
        if (pos >= p || p - pos > kMaxDistance || !extend(p, pos, v, c))
            continue;
        c.gain = c.length - (c.distance <= kMaxShortDistance ? 2 : 3);
        consider(c);
    }
    if (m_previousDistance != 0 && m_previousDistance <= p) {
        Candidate c;
        if (extend(p, p - m_previousDistance, v, c)) {
            c.gain = c.length - 1;
            consider(c);
        }
    }
    return best;
}

void Encoder::encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    assert(in.size() >= kTailBytes && in.size() <= kMaxLZVNInput);
    m_in = in.data();
    m_size = in.size();
    m_literalStart = 0;
    m_previousDistance = 0;
    m_bufOwner = &out;
    out.resize(kLZVNHeaderSize + m_size + m_size / 64 + 64);
    m_buf = out.data();
    m_out = kLZVNHeaderSize;

    if (std::uint64_t{m_base} + m_size + 1 > 0xFFFFFFFFu) {
        m_table = {};
        m_base = 1;
    }
    m_firstValue = load32(m_in);

    Candidate pending;
    const std::size_t scanEnd = m_size - kTailBytes;
    std::uint32_t v = load32(m_in);
    std::uint32_t h = hashOf(v);
    for (std::size_t p = 0; p < scanEnd; ++p) {
        // The next bucket is fetched while this one is searched.
        const std::uint32_t next = load32(m_in + p + 1);
        const std::uint32_t nextHash = hashOf(next);
        __builtin_prefetch(&m_table[nextHash]);
        Bucket& bucket = m_table[h];
        Candidate best;
        if (p >= m_literalStart)
            best = bestCandidate(bucket, p, v);
        bucket[3] = bucket[2];
        bucket[2] = bucket[1];
        bucket[1] = bucket[0];
        bucket[0] = {m_base + static_cast<std::uint32_t>(p), v};
        v = next;
        h = nextHash;
        if (p < m_literalStart)
            continue;

        if (best.gain != 0) {
            take(best, pending);
        } else if (p - m_literalStart >= kLiteralBacklog) {
            // A long literal backlog is written even without a match.
            if (pending.gain != 0) {
                emitMatch(pending);
                pending = {};
            } else {
                emitLiterals(kMaxLongRun);
            }
        }
    }
    if (pending.gain != 0)
        emitMatch(pending);
    emitLiterals(m_size - m_literalStart);
    finish(out);
}

// A match waits one match: the next one found either starts after it (both
// are kept) or overlaps it, and then only the one saving more is kept.
void Encoder::take(const Candidate& best, Candidate& pending) {
    if (pending.gain == 0) {
        pending = best;
    } else if (pending.end() <= best.start) {
        emitMatch(pending);
        pending = best;
    } else {
        emitMatch(best.gain > pending.gain ? best : pending);
        pending = {};
    }
}

// Closes the payload with the end instruction and frames it as a block of
// its own stream.
void Encoder::finish(std::vector<std::uint8_t>& out) {
    ensure(8 + kEndMarkerSize);
    put(0x06);
    for (int i = 0; i < 7; ++i)
        put(0);
    const std::size_t payloadSize = m_out - kLZVNHeaderSize;
    store32(m_buf, kMagicLZVN);
    store32(m_buf + 4, static_cast<std::uint32_t>(m_size));
    store32(m_buf + 8, static_cast<std::uint32_t>(payloadSize));
    store32(m_buf + m_out, kMagicEnd);
    m_out += kEndMarkerSize;
    out.resize(m_out);
    m_base += static_cast<std::uint32_t>(m_size) + 1;
}

}  // namespace

void encodeLZVNStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    thread_local std::unique_ptr<Encoder> encoder = std::make_unique<Encoder>();
    encoder->encode(input, out);
}

}  // namespace tolvane::codec::detail
