// The lock inside a SettingsState, for the store's own code and its tests.
#pragma once

#include "settings/settings_store.h"

namespace vormel::settings {

struct SettingsStateAccess {
    static Guarded<Settings>& guarded(SettingsState& state) { return *state.current_; }
};

}  // namespace vormel::settings
