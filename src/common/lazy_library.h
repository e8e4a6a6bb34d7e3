// A shared library opened at the first use of one of its functions rather than when the program
// starts, for libraries only some uses of the program need. It is looked up like a linked one
// (the program's rpath, then the system's paths) and stays open for the life of the process.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>

namespace vormel {

class LazyLibrary {
  public:
    // Opens `soname` now; a failure is kept as error() and written once to standard error, after
    // `log_prefix`, the component that uses the library ("http: ").
    LazyLibrary(const char* soname, const char* log_prefix);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why the library or a function of it is missing: "cannot load {soname}: {reason}".
    const std::string& error() const { return error_; }

    // The function `name` as F, or nullptr when the library or the name is missing.
    template <class F>
    F function(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

    // Fills every slot `set.bind` names, or none: the error "cannot load {soname}: missing
    // {name}" for the first missing one (written to standard error like a failed open), or the
    // library's own error.
    template <class Set>
    std::expected<Set, std::string> functions() const {
        if (!loaded())
            return std::unexpected(error_);
        Set set{};
        const char* missing = nullptr;
        set.bind([&]<class F>(F& slot, const char* name) {
            slot = function<F>(name);
            if (slot == nullptr && missing == nullptr)
                missing = name;
        });
        if (missing != nullptr)
            return std::unexpected(missing_function(missing));
        return set;
    }

  private:
    std::string missing_function(const char* name) const;

    void* handle_ = nullptr;
    std::string soname_;
    std::string log_prefix_;
    std::string error_;
};

// A text as a template argument ("libsoxr.so.0").
template <std::size_t N>
struct Literal {
    consteval Literal(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

// The library `soname` for the functions a loader forwards to it: opened once, at the first
// lookup of any of them, and shared by all. Its lines on standard error start with `log_prefix`.
template <Literal soname, Literal log_prefix>
struct LazyLibraryOf {
    static const LazyLibrary& library() {
        static const LazyLibrary lib(soname.text, log_prefix.text);
        return lib;
    }
    // The function `name` as F, or nullptr when the library or the name is missing.
    template <class F>
    static F find(const char* name) {
        return library().template function<F>(name);
    }
    // The functions of `Set` (LazyLibrary::functions), looked up once, all or none: for
    // functions that only work together, so none is called when one is missing.
    template <class Set>
    static const std::expected<Set, std::string>& find_all() {
        static const std::expected<Set, std::string> set = library().template functions<Set>();
        return set;
    }
};

}  // namespace vormel
