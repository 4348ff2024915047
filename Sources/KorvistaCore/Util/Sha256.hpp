#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct evp_md_ctx_st;

namespace korvista {

// A SHA-256 over bytes fed in pieces (OpenSSL EVP). A copy goes on from the bytes fed so far, so two inputs
// that share a beginning hash it once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256&) = delete;

    // False once any step has failed; the digest is then absent.
    bool update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; absent after a failure. Ends the object's use.
    std::optional<std::string> finishHex();

private:
    evp_md_ctx_st* context_;
    bool ok_;
};

}  // namespace korvista
