/*
 * Makes random UUID text and checks UUID text that comes from elsewhere. Both functions yield the
 * same 36-character upper-case form, so two spellings of one identifier become equal strings.
 * makeUuid draws its 16 bytes from a generator that each thread owns, so concurrent callers share
 * no state and need no lock.
 */
#include "models/Uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace tolvane::models {

namespace {

// Each index follows from the group lengths plus the hyphens before it: 8, then 8+1+4 = 13, 18 and
// 23.
constexpr bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::uint64_t randomWord() {
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        // Eight draws feed the seed, because a single 32-bit draw could start the generator in at
        // most 2^32 different ways.
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator();
}

}  // namespace

std::string makeUuid() {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        const std::uint64_t word = randomWord();
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[half * 8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
    // The masks keep the random low bits and overwrite only the marker bits: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // These are byte indexes, two digits each, so the hyphen before byte 4 lands at character
        // 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// Version and variant digits are not checked, so any hexadecimal digits in the right pattern pass.
std::optional<std::string> standardUuidText(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (isHyphenPosition(i)) {
            if (c != '-') {
                return std::nullopt;
            }
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace tolvane::models
