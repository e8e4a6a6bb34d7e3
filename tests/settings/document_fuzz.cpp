// Arbitrary bytes through the document reader: never a crash, and every document that reads
// writes back to text that reads as the same document and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/document.h"
#include "settings/settings_store.h"

namespace {

using namespace vormel::settings;

void check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json_text(text);
    if (!parsed)
        return 0;

    // The same value as a merge patch onto the default document, the way an update uses it.
    nlohmann::json tree = to_json_value(Settings{});
    merge(tree, *parsed);
    (void)read_settings(tree);

    auto document = read_settings(*parsed);
    if (!document)
        return 0;
    auto pretty = to_pretty_text(*document);
    check(pretty.has_value());  // text that parsed is valid UTF-8
    auto reparsed = parse_json_text(*pretty);
    check(reparsed.has_value());
    auto again = read_settings(*reparsed);
    check(again.has_value() && *again == *document);
    check(to_pretty_text(*again).value() == *pretty);
    auto compact = parse_json_text(to_compact_text(*document));
    check(compact.has_value());
    auto from_compact = read_settings(*compact);
    check(from_compact.has_value() && *from_compact == *document);
    return 0;
}
