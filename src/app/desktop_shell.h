// The engine's reports, carried to the tray shell and the status HUD.
#pragma once

#include <memory>

#include "shell_calls/shell_calls.h"

namespace vormel_lib {

std::shared_ptr<vormel::shell_calls::Shell> desktop_shell();

}  // namespace vormel_lib
