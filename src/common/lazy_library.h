// A shared library opened at the first use of one of its functions rather than when the program
// starts, for libraries only some uses of the program need. It is looked up like a linked one
// (the program's rpath, then the system's paths) and stays open for the life of the process.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace vormel {

class LazyLibrary {
  public:
    // Opens `soname` now; a failure is kept as error() and written once to standard error.
    explicit LazyLibrary(const char* soname);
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

  private:
    void* handle_ = nullptr;
    std::string error_;
};

// A library's file name as a template argument ("libsoxr.so.0").
template <std::size_t N>
struct Soname {
    consteval Soname(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

// The library `soname` for the functions a loader forwards to it: opened once, at the first
// lookup of any of them, and shared by all.
template <Soname soname>
struct LazyLibraryOf {
    static const LazyLibrary& library() {
        static const LazyLibrary lib(soname.text);
        return lib;
    }
    // The function `name` as F, or nullptr when the library or the name is missing.
    template <class F>
    static F find(const char* name) {
        return library().template function<F>(name);
    }
};

}  // namespace vormel
