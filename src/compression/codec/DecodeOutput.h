#pragma once

// The output window the block decoders write into, with the copy routines
// shared by the LZFSE and LZVN block decoders.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane::codec::detail {

// How a block ended: decoded completely, stopped because the caller's buffer
// is full (the bytes written are correct), or rejected as not a valid stream.
enum class BlockStatus { done, full, invalid };

// Fast copies may write up to this many bytes past their end, so they run
// only when that much room is left in the output.
inline constexpr std::size_t kWildCopySlack = 32;

struct DecodeOutput {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t pos;  // bytes written by the whole stream so far; matches may reach back to byte 0

    [[nodiscard]] std::size_t room() const noexcept { return capacity - pos; }
};

// Copies 16-byte pieces; `src` and `dst` must not overlap within 16 bytes.
inline void wildCopy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) noexcept {
    std::uint8_t* const end = dst + length;
    do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// Repeats the bytes `distance` back from `dst` for `length` bytes, forward, so
// a distance shorter than the length repeats a pattern. Writes up to
// kWildCopySlack bytes past dst + length; 1 <= distance <= bytes before dst.
inline void copyMatchFast(std::uint8_t* dst, std::size_t distance, std::size_t length) noexcept {
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        wildCopy16(dst, src, length);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    std::uint8_t* const end = dst + length;
    if (distance < 8) {
        // Spell out the first 8 bytes; the pattern then repeats with a
        // period that is a multiple of `distance` and at least 8.
        for (int i = 0; i < 8; ++i)
            dst[i] = src[i];
        const std::size_t period = distance * ((8 + distance - 1) / distance);
        dst += 8;
        src = dst - period;
    }
    while (dst < end) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

inline void copyMatchExact(std::uint8_t* dst, std::size_t distance, std::size_t length) noexcept {
    const std::uint8_t* src = dst - distance;
    for (std::size_t i = 0; i < length; ++i)
        dst[i] = src[i];
}

}  // namespace tolvane::codec::detail
