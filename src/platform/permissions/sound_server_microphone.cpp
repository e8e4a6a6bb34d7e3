#include "platform/audio/audio_input.h"
#include "platform/permissions/permissions.h"

namespace vormel::platform::permissions {

int sound_server_microphone_authorization() {
    // The same lookup a capture makes: what it could not open is not there to be granted.
    const auto found = audio::default_host()->find_default_input_device();
    if (found)
        return kMicrophoneAuthorized;
    return found.error().unanswered ? kMicrophoneNoAnswer : kMicrophoneNoInput;
}

}  // namespace vormel::platform::permissions
