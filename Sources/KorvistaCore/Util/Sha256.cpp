/*
 * Wraps one OpenSSL digest context, owned by the object and freed with it. The flag ok_ guards
 * each step: it is set once the context is ready, and after a failure or the final digest no later
 * call reaches the context.
 */
#include "KorvistaCore/Util/Sha256.hpp"

#include "Platform/Base/CryptoLibrary.hpp"

namespace korvista {

Sha256::Sha256() : context_(platform::lib::EVP_MD_CTX_new()), ok_(false) {
    ok_ = context_ != nullptr &&
          platform::lib::EVP_DigestInit_ex(context_, platform::lib::EVP_sha256(), nullptr) == 1;
}

// Copies the running state into a context of its own; a copy of a failed or finished object starts
// out failed.
Sha256::Sha256(const Sha256& other) : context_(platform::lib::EVP_MD_CTX_new()), ok_(false) {
    ok_ =
        other.ok_ && context_ != nullptr && platform::lib::EVP_MD_CTX_copy_ex(context_, other.context_) == 1;
}

Sha256::~Sha256() {
    platform::lib::EVP_MD_CTX_free(context_);
}

bool Sha256::update(const void* data, std::size_t size) {
    ok_ = ok_ && platform::lib::EVP_DigestUpdate(context_, data, size) == 1;
    return ok_;
}

std::optional<std::string> Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || platform::lib::EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 32) {
        ok_ = false;
        return std::nullopt;
    }
    ok_ = false;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3F gives "3f".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return out;
}

}  // namespace korvista
