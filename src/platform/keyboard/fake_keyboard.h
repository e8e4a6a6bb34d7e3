// A fake synthetic keyboard for tests: it records what it is sent and types nothing.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace vormel::platform::keyboard {

// Records every chunk it is sent; any thread.
class FakeKeyboard final : public Keyboard {
  public:
    void post_unicode_chunk(std::u32string_view chunk, std::u32string_view following) override {
        std::lock_guard lock(mutex_);
        chunks_.emplace_back(chunk);
        following_.emplace_back(following);
    }
    std::vector<std::u32string> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    // What each chunk was told would follow it.
    std::vector<std::u32string> following() const {
        std::lock_guard lock(mutex_);
        return following_;
    }
    // Everything typed so far as one UTF-8 text.
    std::string text() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::u32string> chunks_;
    std::vector<std::u32string> following_;
};

}  // namespace vormel::platform::keyboard
