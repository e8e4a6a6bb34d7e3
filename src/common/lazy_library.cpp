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

std::expected<void, std::string> LazyLibrary::bind(FunctionTable& table) const {
    if (!loaded())
        return std::unexpected(error_);
    for (const auto& slot : table.slots_) {
        void* symbol = dlsym(handle_, slot.name);
        if (symbol == nullptr) {
            for (const auto& bound : table.slots_)
                bound.assign(bound.target, nullptr);
            std::string error = "cannot load " + soname_ + ": missing " + slot.name;
            log("{}{}", log_prefix_, error);
            return std::unexpected(std::move(error));
        }
        slot.assign(slot.target, symbol);
    }
    return {};
}

}  // namespace vormel
