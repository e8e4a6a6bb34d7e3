#include "platform/audio/audio_input.h"
#include "platform/permissions/permissions.h"

namespace vormel::platform::permissions {

int sound_server_microphone_authorization() {
    // The same lookup a capture makes: what it could not open is not there to be granted.
    return audio::default_host()->default_input_device() ? kMicrophoneAuthorized
                                                         : kMicrophoneNoInput;
}

}  // namespace vormel::platform::permissions
