// minisign signatures: a key line is base64 of "Ed" + key id (8) + Ed25519 key (32); a signature
// file holds an untrusted comment, base64 of algorithm (2) + key id (8) + signature (64), a
// trusted comment and the base64 global signature over signature + trusted comment text.
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "framework/update_service/payload_functions.h"
#include "framework/update_service/update_service.h"

namespace vormel::framework::update_service {

namespace {

constexpr std::size_t kMaxText = 8192;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Only called once the functions are bound.
const SodiumFunctions& na() {
    return **sodium();
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    if (text.empty() || !sodium())
        return std::nullopt;
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (na().sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                               nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A minisign file given as its text or as the base64 of its text.
std::optional<std::string> file_text(std::string_view given) {
    given = trim(given);
    if (given.starts_with(kUntrusted))
        return std::string(given);
    auto decoded = from_base64(given);
    if (!decoded)
        return std::nullopt;
    std::string text(decoded->begin(), decoded->end());
    if (!std::string_view(text).starts_with(kUntrusted))
        return std::nullopt;
    return text;
}

struct PublicKey {
    std::array<unsigned char, 8> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

std::string hex_id(const std::array<unsigned char, 8>& id) {
    // minisign prints key ids as a little-endian 64-bit number.
    std::string out;
    for (std::size_t i = id.size(); i-- > 0;)
        out += fmt::format("{:02X}", id[i]);
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view given) {
    if (given.size() > kMaxText)
        return std::unexpected(std::string("the public key is too long"));
    std::string_view line = trim(given);
    std::optional<std::string> text;
    if (auto raw = from_base64(line); !raw || raw->size() != 42) {
        text = file_text(given);
        if (!text)
            return std::unexpected(std::string("the public key is not a minisign key"));
        const auto lines = lines_of(*text);
        if (lines.size() < 2)
            return std::unexpected(std::string("the public key is not a minisign key"));
        line = trim(lines[1]);
    }
    const auto raw = from_base64(line);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not a minisign key"));
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

}  // namespace

std::expected<void, std::string> check_public_key(std::string_view pubkey) {
    auto key = parse_public_key(pubkey);
    if (!key)
        return std::unexpected(key.error());
    return {};
}

std::expected<std::string, std::string> verify_minisign(std::string_view pubkey,
                                                        std::string_view signature,
                                                        std::string_view message) {
    if (!sodium() || na().sodium_init() < 0)
        return std::unexpected(std::string("libsodium cannot start"));
    const auto key = parse_public_key(pubkey);
    if (!key)
        return std::unexpected(key.error());
    if (signature.size() > kMaxText)
        return std::unexpected(std::string("the signature is too long"));
    const auto text = file_text(signature);
    const auto lines = text ? lines_of(*text) : std::vector<std::string_view>{};
    if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    const auto sig = from_base64(trim(lines[1]));
    const auto global = from_base64(trim(lines[3]));
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES) {
        return std::unexpected(std::string("the signature is not a minisign signature"));
    }
    // Only the prehashed form: the algorithm bytes are signed by nothing, so taking both would
    // let one signature be read under either scheme; scripts/package never makes the legacy one.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        return std::unexpected(std::string("the signature uses the legacy algorithm \"Ed\""));
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
        return std::unexpected(std::string("the signature's algorithm is not supported"));
    std::array<unsigned char, 8> id;
    std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
    if (id != key->id) {
        return std::unexpected(fmt::format("the signature's key id {} is not the key {}",
                                           hex_id(id), hex_id(key->id)));
    }
    const unsigned char* detached = sig->data() + 10;

    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    na().crypto_generichash(digest.data(), digest.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                            nullptr, 0);
    if (na().crypto_sign_verify_detached(detached, digest.data(), digest.size(), key->key.data()) !=
        0)
        return std::unexpected(std::string("the signature does not match the update"));

    const std::string_view trusted = lines[2].substr(kTrusted.size());
    std::vector<unsigned char> global_message(detached, detached + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    if (na().crypto_sign_verify_detached(global->data(), global_message.data(),
                                         global_message.size(), key->key.data()) != 0) {
        return std::unexpected(std::string("the signature's trusted comment was altered"));
    }
    return std::string(trusted);
}

}  // namespace vormel::framework::update_service
