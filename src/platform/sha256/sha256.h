// SHA-256 over OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vormel::platform::sha256 {

// An incremental SHA-256. Construction aborts the process only if OpenSSL cannot allocate.
class Hasher {
  public:
    Hasher();
    Hasher(Hasher&&) noexcept = default;
    Hasher& operator=(Hasher&&) noexcept = default;
    ~Hasher();

    void update(const void* data, std::size_t length);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest of everything fed so far as 64 lower-case hexadecimal characters; the hasher is
    // then reset for a new message.
    std::string finish_hex();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The digest of `data` as 64 lower-case hexadecimal characters.
std::string hex_digest(std::string_view data);

// HMAC-SHA256 of `message` under `key`, as 64 lower-case hexadecimal characters.
std::string hmac_hex(std::string_view key, std::string_view message);

// Whether the two texts are equal, in a time that depends on their lengths only.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace vormel::platform::sha256
