#include "platform/permissions/permissions.h"

namespace vormel::platform::permissions {

std::string_view to_string(PermissionStatus status) {
    switch (status) {
        case PermissionStatus::NotDetermined:
            return "notDetermined";
        case PermissionStatus::Granted:
            return "granted";
        case PermissionStatus::Denied:
            return "denied";
        case PermissionStatus::Restricted:
            return "restricted";
        case PermissionStatus::Unsupported:
            return "unsupported";
    }
    return "denied";
}

PermissionStatus microphone_permission(int authorization) {
    switch (authorization) {
        case 0:
            return PermissionStatus::NotDetermined;
        case 1:
            return PermissionStatus::Restricted;
        case 2:
            return PermissionStatus::Denied;
        case 3:
            return PermissionStatus::Granted;
        case kMicrophoneNoInput:
        case kMicrophoneNoAnswer:
            return PermissionStatus::Unsupported;
        default:
            return PermissionStatus::Denied;
    }
}

PermissionStatus accessibility_permission(bool trusted) {
    return trusted ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
}

}  // namespace vormel::platform::permissions
