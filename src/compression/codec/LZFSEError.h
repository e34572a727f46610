#pragma once

#include <cstdint>
#include <exception>

namespace tolvane::codec {

// Failure of an LZFSE encode or decode; compared by value.
class LZFSEError : public std::exception {
public:
    enum class Kind { decodeFailed, encodeFailed };

    // `gotBytes` is the length the stream produced, 0 when it is not a valid stream.
    [[nodiscard]] static LZFSEError decodeFailed(std::uint64_t expectedBytes, std::uint64_t gotBytes) noexcept {
        return LZFSEError(Kind::decodeFailed, expectedBytes, gotBytes);
    }
    [[nodiscard]] static LZFSEError encodeFailed() noexcept { return LZFSEError(Kind::encodeFailed, 0, 0); }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::uint64_t expectedBytes() const noexcept { return m_expectedBytes; }
    [[nodiscard]] std::uint64_t gotBytes() const noexcept { return m_gotBytes; }

    [[nodiscard]] const char* what() const noexcept override;

    friend bool operator==(const LZFSEError& a, const LZFSEError& b) noexcept {
        return a.m_kind == b.m_kind && a.m_expectedBytes == b.m_expectedBytes && a.m_gotBytes == b.m_gotBytes;
    }

private:
    LZFSEError(Kind kind, std::uint64_t expectedBytes, std::uint64_t gotBytes) noexcept
        : m_kind(kind), m_expectedBytes(expectedBytes), m_gotBytes(gotBytes) {}

    Kind m_kind;
    std::uint64_t m_expectedBytes;
    std::uint64_t m_gotBytes;
};

}  // namespace tolvane::codec
