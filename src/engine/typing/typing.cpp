#include "engine/typing/typing.h"

#include <chrono>
#include <thread>

#include "common/utf8.h"

namespace vormel::engine::typing {

namespace {

constexpr std::size_t kChunkUnits = 20;
constexpr auto kPause = std::chrono::milliseconds(6);

// A character outside the Basic Multilingual Plane takes two UTF-16 units.
std::size_t utf16_units(char32_t c) {
    return c > 0xFFFF ? 2 : 1;
}

}  // namespace

void insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text) {
    (void)insert_unicode(keyboard, text, [] { return true; });
}

Typed insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text,
                     const ChunkGate& may_type) {
    // Decoded once; an ill-formed sequence is typed as one U+FFFD, as a repair would show it.
    std::u32string scalars;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar scalar = decode_utf8_at(text, i);
        scalars.push_back(scalar.value);
        i += scalar.size;
    }
    std::u32string_view rest = scalars;
    while (!rest.empty()) {
        if (!may_type())
            return {scalars_to_utf8(scalars.substr(0, scalars.size() - rest.size())), false};
        // Whole characters only: one that would not fit the chunk's units opens the next one.
        std::size_t take = 0, units = 0;
        while (take < rest.size() && units + utf16_units(rest[take]) <= kChunkUnits)
            units += utf16_units(rest[take++]);
        keyboard.post_unicode_chunk(rest.substr(0, take), rest.substr(take));
        rest.remove_prefix(take);
        // The pause gives the receiver time between chunks; after the last one it would only
        // delay whatever comes next.
        if (!rest.empty())
            std::this_thread::sleep_for(kPause);
    }
    return {std::string(text), true};
}

}  // namespace vormel::engine::typing
