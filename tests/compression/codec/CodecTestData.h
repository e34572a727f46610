#pragma once

// Inputs shared by the codec tests: the reference vectors and seeded
// generators of content of varied compressibility.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::codec::test {

using Bytes = std::vector<std::byte>;

struct Vector {
    std::string name;
    Bytes raw;
    Bytes stream;  // as the reference encoder wrote it
};

inline constexpr std::string_view kVectorNames[] = {
    "gpl-3-license",     "mixed-1MiB", "one-byte",  "random-100", "random-65536", "repeat-pattern-300000",
    "structured-binary", "text-100",   "text-4095", "text-4096",  "text-65536",   "text-8192",
    "zeros-65536",
};

// A gtest parameter name for a vector name ("text-100" -> "text_100").
template <typename ParamInfo>
[[nodiscard]] std::string testNameOfVector(const ParamInfo& param) {
    std::string name(param.param);
    for (auto& c : name)
        if (c == '-')
            c = '_';
    return name;
}

[[nodiscard]] Bytes readFile(const std::string& path);
[[nodiscard]] Vector loadVector(std::string_view name);

[[nodiscard]] Bytes randomBytes(std::uint64_t seed, std::size_t size);
// Words from a small vocabulary with numbers and line breaks.
[[nodiscard]] Bytes textBytes(std::uint64_t seed, std::size_t size);
// Records with repeating fields, counters and occasional noise.
[[nodiscard]] Bytes binaryBytes(std::uint64_t seed, std::size_t size);

[[nodiscard]] inline Bytes bytesOf(std::string_view s) {
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    return {p, p + s.size()};
}

[[nodiscard]] inline Bytes hexBytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

}  // namespace tolvane::codec::test
