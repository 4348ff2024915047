#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The desktop's stored settings as the settings programs keep them: the user's dconf database (a GVDB file,
// $XDG_CONFIG_HOME/dconf/user) and the keyfile a sandboxed app keeps instead. Only read, never through the
// settings service, so no schema is needed and nothing is started or changed.
namespace korvista::platform {

// A stored value of the kinds settings hold as scalars; lists and other kinds are left out.
using SettingValue = std::variant<std::string, bool, std::int64_t, double>;
// Values by their full path, "/org/gnome/deja-dup/last-backup".
using StoredSettings = std::map<std::string, SettingValue, std::less<>>;

// The values of a dconf database file; absent when it cannot be read or is no database of this machine's
// byte order.
std::optional<StoredSettings> readDconfDatabase(const std::filesystem::path& file);
std::optional<StoredSettings> parseDconfDatabase(std::string_view bytes);

// The values of a settings keyfile ("[org/gnome/deja-dup]" groups of "key=<value in GVariant text>").
StoredSettings parseSettingsKeyfile(std::string_view text);
std::optional<StoredSettings> readSettingsKeyfile(const std::filesystem::path& file);

// The user's dconf database: $XDG_CONFIG_HOME/dconf/user.
std::optional<std::filesystem::path> userDconfDatabase();

// The text, Boolean or whole number stored at `key`, when it holds one of that kind.
std::optional<std::string> settingText(const StoredSettings& settings, std::string_view key);
std::optional<bool> settingBoolForTests(const StoredSettings& settings, std::string_view key);
std::optional<std::int64_t> settingIntegerForTests(const StoredSettings& settings, std::string_view key);

}  // namespace korvista::platform
