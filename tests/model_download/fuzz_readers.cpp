// The manifest and installation-record readers on arbitrary bytes: no crash, no hang, and a
// record that reads back is written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model_download/manifest.h"
#include "model_download/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)vormel::model_download::verify_manifest(bytes);
    auto record = vormel::model_download::store::read_sentinel(bytes);
    if (record) {
        auto text = vormel::model_download::store::sentinel_json(*record);
        if (!text)
            std::abort();  // everything read is UTF-8, so it can be written
        auto again = vormel::model_download::store::read_sentinel(*text);
        if (!again || !(*again == *record))
            std::abort();
    }
    return 0;
}
