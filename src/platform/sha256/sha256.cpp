#include "platform/sha256/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>

namespace vormel::platform::sha256 {

namespace {

void check(int ok) {
    // EVP_DigestInit/Update/Final fail only on allocation failure or a broken library.
    if (ok != 1)
        std::abort();
}

std::string to_hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

void Hasher::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        std::abort();
    check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t length) {
    check(EVP_DigestUpdate(ctx_.get(), data, length));
}

std::string Hasher::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length));
    check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
    return to_hex(digest.data(), length);
}

std::string hex_digest(std::string_view data) {
    Hasher hasher;
    hasher.update(data);
    return hasher.finish_hex();
}

std::string hmac_hex(std::string_view key, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
             &length) == nullptr)
        std::abort();
    return to_hex(mac.data(), length);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vormel::platform::sha256
