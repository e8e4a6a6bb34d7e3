#include "common/lazy_library.h"

#include "common/log.h"

namespace vormel {

LazyLibrary::LazyLibrary(const char* soname, const char* log_prefix)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), soname_(soname), log_prefix_(log_prefix) {
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = "cannot load " + soname_ + ": " + (why != nullptr ? why : "unknown");
        log("{}{}", log_prefix_, error_);
    }
}

std::string LazyLibrary::missing_function(const char* name) const {
    std::string error = "cannot load " + soname_ + ": missing " + name;
    log("{}{}", log_prefix_, error);
    return error;
}

}  // namespace vormel
