#include "engine/typing/typing.h"

#include <chrono>
#include <thread>

#include "common/utf8.h"

namespace vormel::engine::typing {

namespace {

constexpr std::size_t kChunkUnits = 20;
constexpr auto kPause = std::chrono::milliseconds(6);

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

void insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text) {
    (void)insert_unicode(keyboard, text, [] { return true; });
}

Typed insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text,
                     const ChunkGate& may_type) {
    const std::u16string units = utf8_to_utf16(text);
    std::u16string_view rest = units;
    while (!rest.empty()) {
        if (!may_type()) {
            const auto typed = std::u16string_view(units).substr(0, units.size() - rest.size());
            return {utf16_to_utf8(typed), false};
        }
        std::size_t take = std::min(kChunkUnits, rest.size());
        // A pair split at the chunk's end would type two broken halves; it opens the next chunk.
        if (take == kChunkUnits && take < rest.size() && is_high_surrogate(rest[take - 1]))
            --take;
        keyboard.post_unicode_chunk(rest.substr(0, take));
        rest.remove_prefix(take);
        // The pause gives the receiver time between chunks; after the last one it would only
        // delay whatever comes next.
        if (!rest.empty())
            std::this_thread::sleep_for(kPause);
    }
    return {std::string(text), true};
}

}  // namespace vormel::engine::typing
