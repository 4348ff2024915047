/*
 * Fills one table of libcrypto function pointers and hands out its functions and its load error.
 * Both accessors go through the same function, so whichever is called first triggers the loading
 * and the other sees the same outcome.
 */
#include "Platform/Base/CryptoLibrary.hpp"

namespace korvista::platform {

namespace {

const LoadedTable<CryptoFunctions>& loadedCrypto() {
    // Initialised once, even when several threads arrive together; the references handed out stay
    // valid until the program's static objects are destroyed.
    static const LoadedTable<CryptoFunctions> table =
        loadTable<CryptoFunctions>("libcrypto.so.3", [](SharedLibrary& library, CryptoFunctions& table) {
            // The compiler cannot check the quoted symbol against the pointer's type, so the two
            // names must agree.
            library.bind(table.CRYPTO_memcmp, "CRYPTO_memcmp");
            library.bind(table.EVP_Digest, "EVP_Digest");
            library.bind(table.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
            library.bind(table.EVP_DigestInit_ex, "EVP_DigestInit_ex");
            library.bind(table.EVP_DigestUpdate, "EVP_DigestUpdate");
            library.bind(table.EVP_EncodeBlock, "EVP_EncodeBlock");
            library.bind(table.EVP_MD_CTX_copy_ex, "EVP_MD_CTX_copy_ex");
            library.bind(table.EVP_MD_CTX_free, "EVP_MD_CTX_free");
            library.bind(table.EVP_MD_CTX_new, "EVP_MD_CTX_new");
            library.bind(table.EVP_sha256, "EVP_sha256");
            library.bind(table.OPENSSL_cleanse, "OPENSSL_cleanse");
        });
    return table;
}

}  // namespace

const CryptoFunctions& CryptoLibrary::functions() {
    return loadedCrypto().functions;
}
const std::string& CryptoLibrary::error() {
    return loadedCrypto().error;
}

}  // namespace korvista::platform
