/*
 * Looks up account names and home folders in the password database and works out this user's base
 * folders. The environment comes first and the database second: xdgBaseFolder falls back on
 * userHome, which falls back on homeFolder.
 */
#include "Platform/Base/Accounts.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvista::platform {

namespace {

template <class Field>
std::optional<std::string> accountField(std::uint32_t uid, Field field) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown id returns 0 with a null result, so both are tested. An entry too long for the
    // buffer fails with ERANGE and also counts as absent.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    const char* value = field(*found);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    // The field points into the local buffer, so it is copied before that goes away.
    return std::string(value);
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

std::optional<std::string> userName(std::uint32_t uid) {
    return accountField(uid, [](const passwd& p) { return p.pw_name; });
}

std::optional<std::string> homeFolder(std::uint32_t uid) {
    return accountField(uid, [](const passwd& p) { return p.pw_dir; });
}

std::optional<std::filesystem::path> userHome() {
    if (const char* value = nonEmptyEnv("HOME")) return std::filesystem::path(value);
    if (auto home = homeFolder(::getuid())) return std::filesystem::path(*home);
    return std::nullopt;
}

std::optional<std::filesystem::path> xdgBaseFolder(const char* variable, std::string_view underHome) {
    if (const char* value = nonEmptyEnv(variable); value != nullptr && value[0] == '/')
        return std::filesystem::path(value);
    auto home = userHome();
    if (!home) return std::nullopt;
    // An absolute `underHome` would replace the home instead of extending it.
    return *home / underHome;
}

}  // namespace korvista::platform
