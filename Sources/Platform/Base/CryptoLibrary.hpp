#pragma once

// OpenSSL's digest functions, loaded on first use: see SharedLibrary.hpp. Only file digests and the share
// server's tokens use them.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include "Platform/Base/SharedLibrary.hpp"

namespace korvista::platform {

struct CryptoFunctions {
    decltype(&::CRYPTO_memcmp) CRYPTO_memcmp = nullptr;
    decltype(&::EVP_Digest) EVP_Digest = nullptr;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
    decltype(&::EVP_EncodeBlock) EVP_EncodeBlock = nullptr;
    decltype(&::EVP_MD_CTX_copy_ex) EVP_MD_CTX_copy_ex = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::OPENSSL_cleanse) OPENSSL_cleanse = nullptr;
};

struct CryptoLibrary {
    // Absent functions fail as OpenSSL's own do (0, null).
    static constexpr long kFailure = 0;
    static const CryptoFunctions& functions();
    // Why the library is not used; empty when it is.
    static const std::string& error();
};

namespace lib {

#define KORVISTA_CRYPTO_FORWARD(name) \
    inline constexpr auto name = &Forward<CryptoLibrary, &CryptoFunctions::name, decltype(::name)>::call;
KORVISTA_CRYPTO_FORWARD(EVP_Digest)
KORVISTA_CRYPTO_FORWARD(EVP_DigestFinal_ex)
KORVISTA_CRYPTO_FORWARD(EVP_DigestInit_ex)
KORVISTA_CRYPTO_FORWARD(EVP_DigestUpdate)
KORVISTA_CRYPTO_FORWARD(EVP_EncodeBlock)
KORVISTA_CRYPTO_FORWARD(EVP_MD_CTX_copy_ex)
KORVISTA_CRYPTO_FORWARD(EVP_MD_CTX_free)
KORVISTA_CRYPTO_FORWARD(EVP_MD_CTX_new)
KORVISTA_CRYPTO_FORWARD(EVP_sha256)
#undef KORVISTA_CRYPTO_FORWARD

// A secret is wiped even without the library.
inline void OPENSSL_cleanse(void* bytes, size_t length) {
    const auto function = CryptoLibrary::functions().OPENSSL_cleanse;
    if (function != nullptr)
        function(bytes, length);
    else
        ::explicit_bzero(bytes, length);
}

// Unequal whenever the library is absent: an absent comparison must never match.
inline int CRYPTO_memcmp(const void* a, const void* b, size_t length) {
    const auto function = CryptoLibrary::functions().CRYPTO_memcmp;
    return function != nullptr ? function(a, b, length) : 1;
}

}  // namespace lib

}  // namespace korvista::platform
