// An I/O failure as the model manager reports it: the system's description and its code.
#pragma once

#include <string>

namespace vormel::model_download {

struct IoError {
    int os_code = 0;   // errno; 0 when the failure is not the system's (then `text` says it)
    std::string text;  // used when os_code is 0

    static IoError from_errno(int code) { return IoError{code, {}}; }
    // "No space left on device (os error 28)", or `text`.
    std::string display() const;
    bool operator==(const IoError&) const = default;
};

}  // namespace vormel::model_download
