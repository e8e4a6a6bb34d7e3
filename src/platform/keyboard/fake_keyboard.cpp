#include "platform/keyboard/fake_keyboard.h"
#include "common/utf8.h"

namespace vormel::platform::keyboard {

std::string FakeKeyboard::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& chunk : chunks_)
        out += scalars_to_utf8(chunk);
    return out;
}

}  // namespace vormel::platform::keyboard
