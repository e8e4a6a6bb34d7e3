#include "framework/global_shortcut/repeat_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vormel::framework::global_shortcut;

// 'P' a key press, 'R' a release, 'r' a release with a press of the same key at the same instant
// right behind it (a held key on a server without detectable repeat), 'H' the key found down
// when it was grabbed.
std::string filtered(const std::string& events) {
    RepeatFilter filter;
    std::string out;
    for (char e : events) {
        if (e == 'H') {
            filter.held_before();
            continue;
        }
        const auto state = e == 'P' ? filter.press() : filter.release(e == 'r');
        if (state)
            out += *state == ShortcutState::Pressed ? 'P' : 'R';
    }
    return out;
}

TEST(RepeatFilter, OnePressAndOneReleasePerPhysicalPress) {
    struct Case {
        std::string events, delivered;
    };
    const std::vector<Case> cases = {
        {"PR", "PR"},
        {"PPPPR", "PR"},     // detectable repeat: presses only while held
        {"PrPrPrPR", "PR"},  // classic repeat: release+press pairs at one instant
        {"PRPR", "PRPR"},    // two physical presses
        {"R", ""},           // a release without its press (grabbed while held)
        {"PRR", "PR"},
        {"HPPPR", ""},     // repeats of keys held since the grab, and their release
        {"HPPRPR", "PR"},  // then a press of its own
        {"HPrPrR", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        EXPECT_EQ(filtered(c.events), c.delivered);
    }
}

}  // namespace
