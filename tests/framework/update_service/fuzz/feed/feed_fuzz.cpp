// The update feed reader on arbitrary bytes: no crash, no hang, and what it accepts holds no NUL
// byte and offers its payload on https.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/update_service/update_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto update = vormel::framework::update_service::read_feed(bytes);
    if (update &&
        (bytes.find('\0') != std::string_view::npos || !update->url.starts_with("https://")))
        std::abort();
    return 0;
}
