// The LZFSE encoder as it stood before its match finder was reworked, kept
// here only so that the benchmark measures old and new side by side.
#pragma once

// The bit streams of an LZFSE block are written forward, least significant
// bit first, padded to a byte with zeros.

#include "compression/codec/ByteIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tolvane::codec::baseline {
using namespace detail;

// Appends values least significant bit first to a byte vector. The caller
// names the most bytes it may write; the vector is sized once and trimmed by
// finish().
class ForwardBitWriter {
public:
    ForwardBitWriter(std::vector<std::uint8_t>& out, std::size_t maxBytes) : m_out(out) {
        const std::size_t start = out.size();
        out.resize(start + maxBytes + 8);  // 8: the last flush stores a whole word
        m_pos = out.data() + start;
        m_limit = m_pos + maxBytes;
    }

    // `value` must fit in `n` bits, n <= 32.
    void write(std::uint32_t value, unsigned n) noexcept {
        m_acc |= std::uint64_t{value} << m_count;
        m_count += n;
        if (m_count >= 32) {
            store64(m_pos, m_acc);
            const unsigned bytes = m_count >> 3;
            m_pos += bytes;
            m_acc >>= 8 * bytes;
            m_count &= 7;
        }
    }

    // Pads with zero bits to a byte boundary and trims the vector; returns
    // the number of padding bits.
    unsigned finish() {
        const unsigned pad = (8 - (m_count & 7)) & 7;
        store64(m_pos, m_acc);
        m_pos += (m_count + pad) >> 3;
        if (m_pos > m_limit)  // the caller's bound was wrong: a broken invariant
            std::abort();
        m_out.resize(static_cast<std::size_t>(m_pos - m_out.data()));
        return pad;
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint8_t* m_pos = nullptr;
    std::uint8_t* m_limit = nullptr;
    std::uint64_t m_acc = 0;
    unsigned m_count = 0;
};

}  // namespace tolvane::codec::baseline
