/*
 * Computes CRC-32C checksums, with the SSE4.2 instruction where the processor has it and with
 * lookup tables otherwise. crc32c inverts the running value on entry and exit, so a result passed
 * back as `crc` continues over the next piece of data. The single-stream helpers work on the
 * inverted value and leave both inversions to their caller. crc32cBlocks gives each block a
 * checksum of its own, three blocks at a time where it can.
 */
#include "volume/Crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tolvane::volume {
namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78;  // reflected

// Table 0 advances the checksum by one byte; table t gives the effect of a byte followed by t zero
// bytes. For example, tables[0][128] shifts down to 1 in seven rounds and becomes kPolynomial in
// the eighth.
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t t = 1; t < 8; ++t) {
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xff];
    }
    return tables;
}

constexpr auto kTables = makeTables();

// Eight bytes a step (slicing by eight).
std::uint32_t crcPortable(const unsigned char* p, std::size_t size, std::uint32_t crc) {
    while (size >= 8) {
        std::uint32_t low = 0, high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        // The first byte has seven more behind it in this step and so uses table 7; the last has
        // none and uses table 0.
        crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^ kTables[5][(low >> 16) & 0xff] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xff] ^ kTables[2][(high >> 8) & 0xff] ^
              kTables[1][(high >> 16) & 0xff] ^ kTables[0][high >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xff];
    return crc;
}

#if defined(__x86_64__)
// Call it only when kHasHardware is true, since the instruction faults on a processor without
// SSE4.2.
__attribute__((target("sse4.2"))) std::uint32_t crcHardware(const unsigned char* p, std::size_t size,
                                                            std::uint32_t crc) {
    std::uint64_t c = crc;
    while (size >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
        p += 8;
        size -= 8;
    }
    auto c32 = static_cast<std::uint32_t>(c);
    while (size-- > 0)
        c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}

// Three pieces of `length` bytes (a multiple of 8) at once: the instruction
// takes three cycles to give its result but accepts a new one every cycle.
__attribute__((target("sse4.2"))) void crcHardwareThree(const unsigned char* p, std::size_t length, std::size_t stride,
                                                        std::uint32_t* out) {
    // The start value is ~0, the same state crc32c reaches from a `crc` of 0.
    std::uint64_t a = 0xffffffff, b = 0xffffffff, c = 0xffffffff;
    const unsigned char* pb = p + stride;
    const unsigned char* pc = p + 2 * stride;
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t wa = 0, wb = 0, wc = 0;
        std::memcpy(&wa, p + i, 8);
        std::memcpy(&wb, pb + i, 8);
        std::memcpy(&wc, pc + i, 8);
        a = _mm_crc32_u64(a, wa);
        b = _mm_crc32_u64(b, wb);
        c = _mm_crc32_u64(c, wc);
    }
    out[0] = ~static_cast<std::uint32_t>(a);
    out[1] = ~static_cast<std::uint32_t>(b);
    out[2] = ~static_cast<std::uint32_t>(c);
}

// Until this initializer has run the flag reads false, so an earlier call takes the table path and
// gets the same result.
const bool kHasHardware = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc) {
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
#if defined(__x86_64__)
    if (kHasHardware)
        return ~crcHardware(p, size, crc);
#endif
    return ~crcPortable(p, size, crc);
}

void crc32cBlocks(const void* data, std::size_t size, std::size_t blockSize, std::uint32_t* out) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
#if defined(__x86_64__)
    // crcHardwareThree has no loop for odd bytes, so other block sizes are left to the loop below.
    if (kHasHardware && blockSize % 8 == 0) {
        for (; size - at >= 3 * blockSize; at += 3 * blockSize, out += 3)
            crcHardwareThree(p + at, blockSize, blockSize, out);
    }
#endif
    // `out` needs one entry per block, a short last one included. With 30000 bytes in blocks of
    // 4096, two rounds of three cover 24576 bytes, then this loop does one of 4096 and one of
    // 1328.
    for (; at < size; at += blockSize)
        *out++ = crc32c(p + at, std::min(blockSize, size - at));
}

std::uint32_t crc32cPortable(const void* data, std::size_t size, std::uint32_t crc) {
    return ~crcPortable(static_cast<const unsigned char*>(data), size, ~crc);
}

}  // namespace tolvane::volume
