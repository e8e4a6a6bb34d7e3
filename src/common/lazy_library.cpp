#include "common/lazy_library.h"

#include "common/log.h"

namespace vormel {

LazyLibrary::LazyLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = std::string("cannot load ") + soname + ": " + (why != nullptr ? why : "unknown");
        log("{}", error_);
    }
}

}  // namespace vormel
