#include "compression/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tolvane::compression {

namespace {

// OpenSSL fails here only when out of memory or misconfigured; a proof
// computed with a broken hash would be worthless, so stop.
void require(int ok, const char* what) {
    if (ok != 1) {
        std::fprintf(stderr, "SHA-256: %s failed\n", what);
        std::abort();
    }
}

// libcrypto 3.0 loads its configuration on first use, and the error state a
// thread gets while doing so is never freed when that thread ends. Loading it
// at start-up, on the main thread, keeps worker threads out of it; it also
// registers libcrypto's exit handler before any static worker pool, so the
// pool's threads are joined before libcrypto cleans up.
[[maybe_unused]] const int openSslReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);

}  // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    require(m_context != nullptr ? 1 : 0, "EVP_MD_CTX_new");
    require(EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

Sha256::Sha256(Sha256&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(m_context);
        m_context = std::exchange(other.m_context, nullptr);
    }
    return *this;
}

void Sha256::update(std::span<const std::byte> bytes) {
    if (!bytes.empty()) {
        require(EVP_DigestUpdate(m_context, bytes.data(), bytes.size()), "EVP_DigestUpdate");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest result{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char*>(result.data()), &length),
            "EVP_DigestFinal_ex");
    return result;
}

Sha256Digest Sha256::digest(std::span<const std::byte> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace tolvane::compression
