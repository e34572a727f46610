#pragma once

// The errors of the decmpfs forms, compared by value. They carry no
// user-facing text; what() names the case for logs.

#include "compression/codec/CompressionType.h"

#include <cstdint>
#include <exception>
#include <string>

namespace tolvane::codec {

class DecmpfsHeaderError : public std::exception {
public:
    enum class Kind { insufficientBytes, invalidMagic, unknownCompressionType };

    [[nodiscard]] static DecmpfsHeaderError insufficientBytes(std::uint64_t needed, std::uint64_t got) noexcept {
        return {Kind::insufficientBytes, needed, got, 0};
    }
    [[nodiscard]] static DecmpfsHeaderError invalidMagic(std::uint32_t value) noexcept {
        return {Kind::invalidMagic, 0, 0, value};
    }
    [[nodiscard]] static DecmpfsHeaderError unknownCompressionType(std::uint32_t value) noexcept {
        return {Kind::unknownCompressionType, 0, 0, value};
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::uint64_t needed() const noexcept { return m_needed; }
    [[nodiscard]] std::uint64_t got() const noexcept { return m_got; }
    // The magic or type value found (invalidMagic, unknownCompressionType).
    [[nodiscard]] std::uint32_t value() const noexcept { return m_value; }

    [[nodiscard]] const char* what() const noexcept override;

    friend bool operator==(const DecmpfsHeaderError& a, const DecmpfsHeaderError& b) noexcept {
        return a.m_kind == b.m_kind && a.m_needed == b.m_needed && a.m_got == b.m_got && a.m_value == b.m_value;
    }

private:
    DecmpfsHeaderError(Kind kind, std::uint64_t needed, std::uint64_t got, std::uint32_t value) noexcept
        : m_kind(kind), m_needed(needed), m_got(got), m_value(value) {}

    Kind m_kind;
    std::uint64_t m_needed;
    std::uint64_t m_got;
    std::uint32_t m_value;
};

class DecmpfsInlineError : public std::exception {
public:
    enum class Kind { payloadTooLarge, unsupportedCompressionType, truncatedPayload, missingUncompressedV2Prefix };

    // `payloadBytes` is the whole attribute's length, header included.
    [[nodiscard]] static DecmpfsInlineError payloadTooLarge(std::uint64_t payloadBytes,
                                                            std::uint64_t maxBytes) noexcept {
        return {Kind::payloadTooLarge, payloadBytes, maxBytes, {}};
    }
    [[nodiscard]] static DecmpfsInlineError unsupportedCompressionType(CompressionType type) noexcept {
        return {Kind::unsupportedCompressionType, 0, 0, type};
    }
    [[nodiscard]] static DecmpfsInlineError truncatedPayload(std::uint64_t needed, std::uint64_t got) noexcept {
        return {Kind::truncatedPayload, needed, got, {}};
    }
    [[nodiscard]] static DecmpfsInlineError missingUncompressedV2Prefix() noexcept {
        return {Kind::missingUncompressedV2Prefix, 0, 0, {}};
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // payloadTooLarge: payloadBytes and maxBytes; truncatedPayload: needed and got.
    [[nodiscard]] std::uint64_t payloadBytes() const noexcept { return m_first; }
    [[nodiscard]] std::uint64_t maxBytes() const noexcept { return m_second; }
    [[nodiscard]] std::uint64_t needed() const noexcept { return m_first; }
    [[nodiscard]] std::uint64_t got() const noexcept { return m_second; }
    [[nodiscard]] CompressionType compressionType() const noexcept { return m_type; }

    [[nodiscard]] const char* what() const noexcept override;

    friend bool operator==(const DecmpfsInlineError& a, const DecmpfsInlineError& b) noexcept {
        return a.m_kind == b.m_kind && a.m_first == b.m_first && a.m_second == b.m_second && a.m_type == b.m_type;
    }

private:
    DecmpfsInlineError(Kind kind, std::uint64_t first, std::uint64_t second, CompressionType type) noexcept
        : m_kind(kind), m_first(first), m_second(second), m_type(type) {}

    Kind m_kind;
    std::uint64_t m_first;
    std::uint64_t m_second;
    CompressionType m_type;
};

class ResourceForkError : public std::exception {
public:
    enum class Kind { dataExceedsMaximum, invalidHeader, sizeMismatch, truncated };

    [[nodiscard]] static ResourceForkError dataExceedsMaximum(std::uint64_t payloadBytes, std::uint64_t maxBytes) {
        return {Kind::dataExceedsMaximum, payloadBytes, maxBytes, {}};
    }
    [[nodiscard]] static ResourceForkError invalidHeader(std::string reason) {
        return {Kind::invalidHeader, 0, 0, std::move(reason)};
    }
    [[nodiscard]] static ResourceForkError sizeMismatch(std::uint64_t expected, std::uint64_t got) {
        return {Kind::sizeMismatch, expected, got, {}};
    }
    [[nodiscard]] static ResourceForkError truncated() { return {Kind::truncated, 0, 0, {}}; }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // dataExceedsMaximum: payloadBytes and maxBytes; sizeMismatch: expected and got.
    [[nodiscard]] std::uint64_t payloadBytes() const noexcept { return m_first; }
    [[nodiscard]] std::uint64_t maxBytes() const noexcept { return m_second; }
    [[nodiscard]] std::uint64_t expected() const noexcept { return m_first; }
    [[nodiscard]] std::uint64_t got() const noexcept { return m_second; }
    [[nodiscard]] const std::string& reason() const noexcept { return m_reason; }

    [[nodiscard]] const char* what() const noexcept override;

    friend bool operator==(const ResourceForkError& a, const ResourceForkError& b) noexcept {
        return a.m_kind == b.m_kind && a.m_first == b.m_first && a.m_second == b.m_second && a.m_reason == b.m_reason;
    }

private:
    ResourceForkError(Kind kind, std::uint64_t first, std::uint64_t second, std::string reason)
        : m_kind(kind), m_first(first), m_second(second), m_reason(std::move(reason)) {}

    Kind m_kind;
    std::uint64_t m_first;
    std::uint64_t m_second;
    std::string m_reason;
};

}  // namespace tolvane::codec
