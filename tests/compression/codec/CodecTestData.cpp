/*
 * Supplies the bytes the codec tests run on, either read from disk or generated from a seed.
 * loadVector builds a common path stem from TOLVANE_LZFSE_VECTORS and reads the content and its
 * stream through readFile, which throws when a file cannot be opened. The generators share no
 * state: each seeds its own std::mt19937_64, whose sequence the C++ standard fixes, so a seed and
 * size give the same bytes on every run.
 */
#include "CodecTestData.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tolvane::codec::test {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const std::byte*>(data.data());
    return {p, p + data.size()};
}

Vector loadVector(std::string_view name) {
    const std::string base = std::string(TOLVANE_LZFSE_VECTORS) + "/" + std::string(name);
    return {std::string(name), readFile(base + ".raw"), readFile(base + ".lzfse")};
}

Bytes randomBytes(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::byte>(rng());
    return out;
}

Bytes textBytes(std::uint64_t seed, std::size_t size) {
    static constexpr std::string_view words[] = {"the ",  "file ", "volume ", "chunk ", "stream ", "alpha ",
                                                 "beta ", "=",     "\n",      "path/",  "value ",  "ok "};
    std::mt19937_64 rng(seed);
    Bytes out;
    // The last piece can overshoot by at most six bytes, as the longest word has seven, so the
    // buffer never reallocates.
    out.reserve(size + 16);
    while (out.size() < size) {
        if (rng() % 7 == 0) {
            for (const char c : std::to_string(rng() % 100000))
                out.push_back(static_cast<std::byte>(c));
        } else {
            for (const char c : words[rng() % std::size(words)])
                out.push_back(static_cast<std::byte>(c));
        }
    }
    out.resize(size);
    return out;
}

Bytes binaryBytes(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 rng(seed);
    Bytes out(size);
    std::uint32_t counter = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // A record has 24 bytes: a little-endian counter, eight fixed bytes, four bytes from 0 to
        // 3, and eight mostly zero. Byte 28 is field 4 of record 1, hence 0xA4.
        const std::size_t field = i % 24;
        std::uint8_t v;
        if (field < 4)
            v = static_cast<std::uint8_t>(counter >> (8 * field));
        else if (field < 12)
            v = static_cast<std::uint8_t>(0xA0 + field);
        else if (field < 16)
            v = static_cast<std::uint8_t>(rng() % 4);
        else
            v = rng() % 16 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
        if (field == 23)
            ++counter;
        out[i] = static_cast<std::byte>(v);
    }
    return out;
}

}  // namespace tolvane::codec::test
