// A shared library opened at the first use of one of its functions rather than when the program
// starts, for libraries only some uses of the program need. It is looked up like a linked one
// (the program's rpath, then the system's paths) and stays open for the life of the process.
//
// A library's functions are declared once, name and type, as members of a table:
//   struct SoxrFunctions : FunctionTable {
//       LibraryFunction<decltype(&::soxr_create)> soxr_create{*this, "soxr_create"};
//   };
// and bound together: every member or none.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vormel {

// The functions of one library; the members register themselves, in declaration order.
class FunctionTable {
  public:
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;

  protected:
    FunctionTable() = default;
    ~FunctionTable() = default;

  private:
    template <class F>
    friend class LibraryFunction;
    friend class LazyLibrary;

    struct Slot {
        const char* name;
        void* target;
        void (*assign)(void* target, void* symbol);
    };
    std::vector<Slot> slots_;
};

// One function of a table: empty until the table is bound, then the library's own.
template <class F>
class LibraryFunction {
  public:
    LibraryFunction(FunctionTable& table, const char* name) {
        table.slots_.push_back({name, &function_, [](void* target, void* symbol) {
                                    *static_cast<F*>(target) = reinterpret_cast<F>(symbol);
                                }});
    }
    LibraryFunction(const LibraryFunction&) = delete;
    LibraryFunction& operator=(const LibraryFunction&) = delete;

    // Whether the function is bound.
    explicit operator bool() const { return function_ != nullptr; }

    template <class... Args>
    decltype(auto) operator()(Args&&... args) const {
        return function_(std::forward<Args>(args)...);
    }

  private:
    F function_ = nullptr;
};

class LazyLibrary {
  public:
    // Opens `soname` now; a failure is kept as error() and written once to standard error, after
    // `log_prefix`, the component that uses the library ("http: ").
    LazyLibrary(const char* soname, const char* log_prefix);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why the library is missing: "cannot load {soname}: {reason}".
    const std::string& error() const { return error_; }

    // Fills every function of `table`, or leaves every one empty: the error "cannot load
    // {soname}: missing {name}" for the first missing one (written to standard error like a
    // failed open), or the library's own error.
    std::expected<void, std::string> bind(FunctionTable& table) const;

  private:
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

// The library `soname`, opened once, at the first binding of a table of its functions. Its lines
// on standard error start with `log_prefix`.
template <Literal soname, Literal log_prefix>
struct LazyLibraryOf {
    static const LazyLibrary& library() {
        static const LazyLibrary lib(soname.text, log_prefix.text);
        return lib;
    }
    // The functions `Table` declares, bound once, all or none (LazyLibrary::bind): none is
    // called when one is missing.
    template <class Table>
    static const std::expected<const Table*, std::string>& functions() {
        static Table table;
        static const std::expected<const Table*, std::string> bound =
            [&]() -> std::expected<const Table*, std::string> {
            if (auto done = library().bind(table); !done)
                return std::unexpected(std::move(done.error()));
            return &table;
        }();
        return bound;
    }
};

}  // namespace vormel
