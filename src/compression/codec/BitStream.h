#pragma once

// The two bit streams of an LZFSE block are written forward (least significant
// bit first, padded to a byte with zeros) and read backward from their last
// byte, like a stack.

#include "compression/codec/ByteIO.h"

#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

// Reads a payload from its end towards its start. It never loads a byte
// outside the payload. Reads past the payload's first bit drive bitsLeft()
// negative and return garbage bits; callers check hasOverrun() once per group
// of reads (the garbage stays memory-safe because every table maps every bit
// pattern to a valid state).
class BackwardBitReader {
public:
    // `bits` is the header's Bits field (-8..0): minus the number of zero
    // padding bits in the payload's last byte. Returns false for a Bits value
    // out of range or nonzero padding. An empty payload (whose symbols all
    // read zero bits) is valid with Bits 0.
    [[nodiscard]] bool init(const std::uint8_t* payload, std::size_t size, int bits) noexcept {
        if (bits > 0 || bits < -8 || (size == 0 && bits != 0))
            return false;
        m_start = payload;
        if (size >= 8) {
            m_pos = payload + size - 8;
            m_acc = load64(m_pos);
            m_bitsLeft = 64 + bits;
        } else {
            m_pos = payload;
            m_acc = 0;
            for (std::size_t i = size; i-- > 0;)
                m_acc = (m_acc << 8) | payload[i];
            m_bitsLeft = static_cast<int>(8 * size) + bits;
        }
        return bits == 0 || (m_acc >> m_bitsLeft) == 0;
    }

    // Makes at least 57 bits available unless the payload start is near.
    void refill() noexcept {
        auto step = static_cast<std::size_t>((64 - m_bitsLeft) >> 3);
        const auto room = static_cast<std::size_t>(m_pos - m_start);
        if (step > room)
            step = room;
        if (step != 0) {
            m_pos -= step;
            m_bitsLeft += static_cast<int>(8 * step);
            m_acc = load64(m_pos);
        }
    }

    // Takes the next `n` (0..32) bits. Needs a refill() such that the bits
    // are present; otherwise hasOverrun() turns true.
    [[nodiscard]] std::uint32_t read(unsigned n) noexcept {
        m_bitsLeft -= static_cast<int>(n);
        const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
        return static_cast<std::uint32_t>((m_acc >> (m_bitsLeft & 63)) & mask);
    }

    [[nodiscard]] bool hasOverrun() const noexcept { return m_bitsLeft < 0; }
    [[nodiscard]] int bitsLeft() const noexcept { return m_bitsLeft; }

private:
    const std::uint8_t* m_start = nullptr;
    const std::uint8_t* m_pos = nullptr;
    std::uint64_t m_acc = 0;
    int m_bitsLeft = 0;
};

// Appends values least significant bit first to a byte buffer. Values are
// gathered in a 64-bit word that flush() stores whole, so the buffer needs 8
// bytes of room past the last byte written.
class ForwardBitWriter {
public:
    explicit ForwardBitWriter(std::uint8_t* out) noexcept : m_start(out), m_pos(out) {}

    // Adds `value` (at most n bits, n <= 32) without storing: at most 56 bits
    // may be added between flushes.
    void add(std::uint64_t value, unsigned n) noexcept {
        m_acc |= value << m_count;
        m_count += n;
    }

    // Stores the whole bytes gathered, leaving fewer than 8 bits.
    void flush() noexcept {
        store64(m_pos, m_acc);
        const unsigned bytes = m_count >> 3;
        m_pos += bytes;
        m_acc >>= 8 * bytes;  // m_count <= 63: at most 7 bytes
        m_count &= 7;
    }

    void write(std::uint32_t value, unsigned n) noexcept {
        add(value, n);
        if (m_count >= 32)
            flush();
    }

    // Pads with zero bits to a byte boundary and stores the rest; returns
    // the number of padding bits. size() is then the payload's length.
    unsigned finish() noexcept {
        flush();
        const unsigned pad = (8 - m_count) & 7;
        store64(m_pos, m_acc);
        m_pos += m_count != 0 ? 1 : 0;
        m_acc = 0;
        m_count = 0;
        return pad;
    }

    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(m_pos - m_start); }

private:
    std::uint8_t* m_start;
    std::uint8_t* m_pos;
    std::uint64_t m_acc = 0;
    unsigned m_count = 0;
};

}  // namespace tolvane::codec::detail
