#pragma once
// Incremental SHA-256 (OpenSSL's EVP interface), the digest every rewrite is
// proven with.

#include <array>
#include <cstddef>
#include <span>

struct evp_md_ctx_st;

namespace tolvane::compression {

using Sha256Digest = std::array<std::byte, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    // Ends this hash; only a destructor or assignment may follow.
    [[nodiscard]] Sha256Digest finish();

    [[nodiscard]] static Sha256Digest digest(std::span<const std::byte> bytes);

private:
    evp_md_ctx_st* m_context;
};

}  // namespace tolvane::compression
