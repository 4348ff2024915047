#include <ctype.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Platform/Base/CryptoLibrary.hpp"
#include "Platform/Base/PlistLibrary.hpp"
#include "Platform/Base/SharedLibrary.hpp"
#include "Platform/Base/SystemdLibrary.hpp"
#include "Platform/Network/AvahiLibrary.hpp"

namespace korvista::platform {
namespace {

// A table of libc functions, one looked up under a name given by each case.
struct ThreeFunctions {
    decltype(&::toupper) upper = nullptr;
    decltype(&::setlocale) locale = nullptr;
    decltype(&::tolower) lower = nullptr;
};

LoadedTable<ThreeFunctions> loadThree(const char* soname, const char* thirdName) {
    return loadTable<ThreeFunctions>(soname, [&](SharedLibrary& library, ThreeFunctions& table) {
        library.bind(table.upper, "toupper");
        library.bind(table.locale, "setlocale");
        library.bind(table.lower, thirdName);
    });
}

// What a forwarder reads: set by each case.
LoadedTable<ThreeFunctions> current;
struct TestLibrary {
    static constexpr long kFailure = -38;
    static const ThreeFunctions& functions() { return current.functions; }
};
constexpr auto forwardedUpper = &Forward<TestLibrary, &ThreeFunctions::upper, decltype(::toupper)>::call;
constexpr auto forwardedLocale = &Forward<TestLibrary, &ThreeFunctions::locale, decltype(::setlocale)>::call;
constexpr auto forwardedLower = &Forward<TestLibrary, &ThreeFunctions::lower, decltype(::tolower)>::call;

TEST(SharedLibrary, AMissingLibraryOrFunctionLeavesTheWholeTableUnusedAndSaysWhy) {
    struct Case {
        const char* soname;
        const char* thirdName;
        const char* errorPart;  // nullptr: loads
    };
    const Case cases[] = {
        {"libc.so.6", "tolower", nullptr},
        {"libkorvista-absent.so.0", "tolower", "libkorvista-absent.so.0"},
        {"libc.so.6", "korvista_no_such_function", "no function korvista_no_such_function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.thirdName);
        current = loadThree(c.soname, c.thirdName);
        if (c.errorPart == nullptr) {
            EXPECT_EQ(current.error, "");
            EXPECT_EQ(forwardedUpper('a'), 'A');
            EXPECT_NE(forwardedLocale(LC_ALL, nullptr), nullptr);  // asks, changes nothing
            EXPECT_EQ(forwardedLower('A'), 'a');
        } else {
            EXPECT_NE(current.error.find(c.errorPart), std::string::npos) << current.error;
            // toupper was found in the third case, yet no call reaches a library that lacks a function.
            EXPECT_EQ(current.functions.upper, nullptr);
            EXPECT_EQ(forwardedUpper('a'), -38);
            EXPECT_EQ(forwardedLocale(LC_ALL, nullptr), nullptr);
            EXPECT_EQ(forwardedLower('A'), -38);
        }
    }
    current = LoadedTable<ThreeFunctions>{};
}

// The programs' own tables find every function they name in the libraries installed.
TEST(SharedLibrary, TheProgramsTablesAreComplete) {
    EXPECT_EQ(SystemdLibrary::error(), "");
    EXPECT_NE(SystemdLibrary::functions().sd_bus_call_methodv, nullptr);
    EXPECT_EQ(CryptoLibrary::error(), "");
    EXPECT_NE(CryptoLibrary::functions().EVP_sha256, nullptr);
    EXPECT_EQ(AvahiLibrary::error(), "");
    EXPECT_NE(AvahiLibrary::functions().avahi_threaded_poll_new,
              nullptr);  // avahi-common's, through the client
    EXPECT_EQ(PlistLibrary::error(), "");
    EXPECT_NE(PlistLibrary::functions().plist_get_node_type, nullptr);
}

}  // namespace
}  // namespace korvista::platform
