#pragma once

// Unaligned little-endian loads and stores. Every field of the stream formats
// is little-endian and nothing in them is aligned, so all access goes through
// memcpy, which compilers turn into single moves on x86-64.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane::codec::detail {

static_assert(std::endian::native == std::endian::little, "the codec's loads assume a little-endian host");

[[nodiscard]] inline std::uint16_t load16(const std::uint8_t* p) noexcept {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[nodiscard]] inline std::uint32_t load32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[nodiscard]] inline std::uint64_t load64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store16(std::uint8_t* p, std::uint16_t v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline void store32(std::uint8_t* p, std::uint32_t v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline void store64(std::uint8_t* p, std::uint64_t v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

[[nodiscard]] inline const std::uint8_t* bytes(const std::byte* p) noexcept {
    return reinterpret_cast<const std::uint8_t*>(p);
}

[[nodiscard]] inline std::uint8_t* bytes(std::byte* p) noexcept {
    return reinterpret_cast<std::uint8_t*>(p);
}

}  // namespace tolvane::codec::detail
