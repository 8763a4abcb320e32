/*
 * Computes SHA-256 piece by piece and fetches random bytes, through BCrypt on Windows and
 * libcrypto elsewhere. The constructor creates the system's hash object and keeps it in state_ as
 * an untyped pointer, update feeds it, finish takes the digest out, and the destructor frees it. A
 * failing system call becomes an exception, so no caller receives a partial digest.
 */
#include "engine/core/platform_hash.hpp"

#include <stdexcept>

#ifdef _WIN32
#include "engine/core/windows_api.hpp"
// after windows.h
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace korvane::platform {

namespace {
[[noreturn]] void sha_failed() {
    throw std::runtime_error("SHA-256 failed");
}
}  // namespace

#ifdef _WIN32

namespace {
// One provider for the process, opened on first use (thread-safe static).
BCRYPT_ALG_HANDLE sha256_provider() {
    // A failed open is remembered as a null handle, so later calls throw as well instead of trying
    // again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    if (!provider) sha_failed();
    return provider;
}
}  // namespace

Sha256State::Sha256State() {
    BCRYPT_HASH_HANDLE h = nullptr;
    // Negative status values mean failure. state_ is set only after success.
    if (BCryptCreateHash(sha256_provider(), &h, nullptr, 0, nullptr, 0, 0) < 0) sha_failed();
    state_ = h;
}

Sha256State::~Sha256State() {
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256State::update(std::string_view bytes) {
    // BCryptHashData takes at most 4 GB at once.
    constexpr std::size_t kChunk = 1u << 30;
    while (!bytes.empty()) {
        // 2.5 GiB, for example, goes in as pieces of 1, 1 and 0.5 GiB; empty input makes no call.
        const std::size_t n = bytes.size() < kChunk ? bytes.size() : kChunk;
        auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), p, static_cast<ULONG>(n), 0) <
            0)
            sha_failed();
        bytes.remove_prefix(n);
    }
}

Sha256Digest Sha256State::finish() {
    Sha256Digest md{};
    if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), md.data(),
                         static_cast<ULONG>(md.size()), 0) < 0)
        sha_failed();
    return md;
}

void random_bytes(unsigned char* p, std::size_t n) {
    if (BCryptGenRandom(nullptr, p, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        throw std::runtime_error("the system random generator failed");
}

#else

Sha256State::Sha256State() : state_(EVP_MD_CTX_new()) {
    if (!state_ ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
        sha_failed();
    }
}

Sha256State::~Sha256State() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}

void Sha256State::update(std::string_view bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(), bytes.size()) != 1)
        sha_failed();
}

Sha256Digest Sha256State::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The length check guarantees that the loop below copies 32 bytes which were really written.
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), md, &len) != 1 || len != 32)
        sha_failed();
    Sha256Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = md[i];
    return out;
}

void random_bytes(unsigned char* p, std::size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) != 1)
        throw std::runtime_error("the system random generator failed");
}

#endif

}  // namespace korvane::platform
