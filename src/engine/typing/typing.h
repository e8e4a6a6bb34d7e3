// Typing recognised text into the focused application.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/keyboard/keyboard.h"

namespace vormel::engine::typing {

// Types `text` (UTF-8) as chunks of at most 20 UTF-16 units that never split a surrogate pair,
// one key-down/key-up pair per chunk and a 6 ms pause between two; returns once the last chunk is
// posted.
// An empty text types nothing.
void insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text);

// Asked before each chunk; false stops the typing before that chunk.
using ChunkGate = std::function<bool()>;
struct Typed {
    std::string text;  // what was typed (UTF-8): all of it, or the chunks before the gate closed
    bool complete = false;
};
// insert_unicode with `may_type` asked before every chunk.
Typed insert_unicode(platform::keyboard::Keyboard& keyboard, std::string_view text,
                     const ChunkGate& may_type);

}  // namespace vormel::engine::typing
