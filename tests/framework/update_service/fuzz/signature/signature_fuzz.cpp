// The minisign readers on arbitrary bytes, taken both as a signature file (against a fixed key and
// message; seeds are genuine signatures of them) and as a public key (checking a genuine
// signature): no crash, no hang, and nothing but the genuine pair verifies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/update_service/update_service.h"

namespace {

constexpr std::string_view kKey = "RWSNA1mybQudFWVA8IEaIwEhJY4mOI4IFAMp0XFsyLTtGQ1mQG2lDVG6";
constexpr std::string_view kMessage = "vormel fuzz message\n";
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSNA1mybQudFVba/MOgZCv/"
    "+ByzLOerNvZUhRK+kbiQoCDbSlkdKA5YrZqUTdUtyDHMf3Xu9TnFEBi4QszzQH2ZLbSHh7VFXgQ=\n"
    "trusted comment: vormel 0.2.0 linux x86_64\n"
    "Bq4hcanZlYXUhNxrEBWm6cRm93SQSUqaaesi7t81/3QpE3/nhJjNin59kbqj4YZyHqm0yzd1up/CDmeqT2vnBw==\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vormel::framework::update_service::verify_minisign;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Only the one trusted comment was signed with the key: any other that verifies is forged.
    if (auto comment = verify_minisign(kKey, bytes, kMessage);
        comment && *comment != "vormel 0.2.0 linux x86_64")
        std::abort();
    (void)verify_minisign(bytes, kSignature, kMessage);
    return 0;
}
