#pragma once

// C libraries that most runs never call, loaded when first used rather than when the program starts: mapping
// and relocating them (and the libraries they bring) is a large part of the start of a short program such as
// a korv report. Each library has one table of function pointers, filled once (thread-safe) by its accessor,
// and forwarders of the same names in `korvista::platform::lib`, so a call site reads
// `lib::sd_bus_start(bus)`. Without the library, or with one that lacks any of the table's functions, every
// forwarder answers as the call fails (null, the library's error code, nothing done) and the table's `error`
// says why.
#include <cerrno>
#include <string>
#include <type_traits>

namespace korvista::platform {

class SharedLibrary {
public:
    // Opens `soname` (the versioned name, e.g. "libsystemd.so.0"). The library stays loaded for the life of
    // the program: its threads and callbacks may outlive any one user.
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Looks `name` up into `function`; a missing name leaves it null and is kept in error().
    template <typename Function>
    void bind(Function& function, const char* name) {
        function = reinterpret_cast<Function>(symbol(name));
    }

    // Empty when the library opened and every bound name was found.
    const std::string& error() const { return error_; }

private:
    void* symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

// The table of functions of one library: `Table` holds the pointers; `Load` binds them.
// A table whose library is incomplete is cleared, so no call reaches half a library.
template <typename Table>
struct LoadedTable {
    Table functions;
    std::string error;
};

template <typename Table, typename Load>
LoadedTable<Table> loadTable(const char* soname, Load load) {
    LoadedTable<Table> loaded;
    SharedLibrary library(soname);
    load(library, loaded.functions);
    loaded.error = library.error();
    if (!loaded.error.empty()) loaded.functions = Table{};
    return loaded;
}

// A forwarder's answer when its function is absent: `failure` for results that are numbers (a library's
// error code), null for pointers, nothing for void.
template <typename Result>
Result absentResult(long failure) {
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return static_cast<Result>(failure);
    }
}

// `Forward<Library, &Table::name, decltype(::name)>::call` has the exact signature of the C function `name`
// and calls it through `Library::functions()`, or answers `Library::kFailure` when it is absent.
template <typename Library, auto Member, typename Signature>
struct Forward;
template <typename Library, auto Member, typename Result, typename... Parameters>
struct Forward<Library, Member, Result(Parameters...)> {
    static Result call(Parameters... parameters) {
        const auto function = Library::functions().*Member;
        if (function == nullptr) return absentResult<Result>(Library::kFailure);
        return function(parameters...);
    }
};
template <typename Library, auto Member, typename Result, typename... Parameters>
struct Forward<Library, Member, Result(Parameters...) noexcept>
    : Forward<Library, Member, Result(Parameters...)> {};

}  // namespace korvista::platform
