#include "platform/sha256/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vormel::platform::sha256 {
namespace {

TEST(Sha256, KnownVectors_MatchPublishedDigests) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("\0\xff", 2),
         "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_digest(c.input), c.digest) << c.input.size();
}

TEST(Sha256, FedInPieces_EqualsOneShotAndResetsAfterFinish) {
    Hasher hasher;
    const std::string million(1'000'000, 'a');
    for (std::size_t at = 0; at < million.size(); at += 4093) {
        hasher.update(std::string_view(million).substr(at, 4093));
    }
    EXPECT_EQ(hasher.finish_hex(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    hasher.update("abc");
    EXPECT_EQ(hasher.finish_hex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hmac, KnownVectors_AndTheirComparison) {
    // Test cases 1 and 2 of RFC 4231.
    const std::string key1(20, '\x0b');
    EXPECT_EQ(hmac_hex(key1, "Hi There"),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    const std::string mac = hmac_hex("Jefe", "what do ya want for nothing?");
    EXPECT_EQ(mac, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_TRUE(equal_in_constant_time(mac, hmac_hex("Jefe", "what do ya want for nothing?")));
    EXPECT_FALSE(equal_in_constant_time(mac, hmac_hex("Jefe", "what do ya want for nothing!")));
    EXPECT_FALSE(equal_in_constant_time(mac, mac.substr(0, 63)));
}

}  // namespace
}  // namespace vormel::platform::sha256
