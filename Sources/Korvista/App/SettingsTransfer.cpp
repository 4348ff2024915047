/*
 * Turns the settings into a file and a file back into checked entries, and words the question
 * asked before they replace the current ones. Failures travel as text to show: an empty optional
 * means the export succeeded, while a string in the variant means the file was not taken. Reading
 * only returns the entries; putting them in place is left to the caller.
 */
#include "Korvista/App/SettingsTransfer.hpp"

#include <cerrno>
#include <cstring>

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::SettingsTransfer {

SettingsBackup::RecordChecks recordChecks() {
    auto checks = SettingsBackup::coreRecordChecks();
    // A tray item record passes only when its own store can decode it, which is the same test the
    // stored record has to meet later.
    checks[std::string(MenuBarItemStore::key)] = [](std::string_view bytes) {
        return MenuBarItemStore::decode(bytes).has_value();
    };
    return checks;
}

std::optional<std::string> exportTo(const Defaults& defaults, const std::filesystem::path& file, double now) {
    const std::string bytes = SettingsBackup::exportFile(defaults, now);
    if (bytes.empty()) return std::string("The settings could not be written as a property list.");
    // errno is read straight after the failed write; a call put in between could overwrite it.
    if (!platform::writeFileAtomically(file, bytes)) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::variant<SettingsBackup::Entries, std::string> read(const std::filesystem::path& file) {
    const auto bytes = platform::readOwnedFile(file, SettingsBackup::maximumFileSize);
    if (!bytes) {
        switch (*bytes.error) {
            case platform::ReadError::tooLarge:
                return std::string("The file is too large to be a settings export.");
            case platform::ReadError::missing: return std::string("The file does not exist.");
            case platform::ReadError::denied:
                return std::string("You don't have permission to read the file.");
            case platform::ReadError::notAFile: return std::string("This is not a file.");
            case platform::ReadError::failed: return std::string("The file could not be read.");
        }
    }
    // A file that cannot be taken is reported by a throw, turned into text here so that callers
    // deal with the variant alone.
    try {
        return SettingsBackup::settings(bytes.bytes, recordChecks());
    } catch (const SettingsBackup::Failure& failure) {
        return std::string(failure.what());
    }
}

std::string confirmationMessage(const std::filesystem::path& file) {
    return "Replace your settings with \"" + file.filename().string() + "\"?";
}

// The opening depends on the count: 0 says that every setting is reset, 1 takes the singular, and
// 5 gives "5 settings are taken"; the same ending follows each.
std::string confirmationDetail(std::size_t count) {
    // Every setting is replaced, not only the ones the file sets: the rest go back to their defaults. What
    // the other computer recorded about itself is in an export but is never taken, so the count can be
    // below the file's keys.
    const std::string taken =
        count == 0   ? "No setting in the file applies here, so every setting goes"
        : count == 1 ? "1 setting is taken from the file and every other one goes"
                     : std::to_string(count) + " settings are taken from the file and every other one goes";
    return taken +
           " back to its default: tray, panel, alert rules, automations and performance switches. What the "
           "other computer recorded about itself, such as its last check-up, is not taken. Your history "
           "stays. Korvista restarts to apply them.";
}

}  // namespace korvista::SettingsTransfer
