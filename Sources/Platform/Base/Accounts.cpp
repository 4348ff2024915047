#include "Platform/Base/Accounts.hpp"

#include <pwd.h>

#include <vector>

namespace korvista::platform {

namespace {

template <class Field>
std::optional<std::string> accountField(std::uint32_t uid, Field field) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    const char* value = field(*found);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> userName(std::uint32_t uid) {
    return accountField(uid, [](const passwd& p) { return p.pw_name; });
}

std::optional<std::string> homeFolder(std::uint32_t uid) {
    return accountField(uid, [](const passwd& p) { return p.pw_dir; });
}

}  // namespace korvista::platform
