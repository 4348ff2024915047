#pragma once

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

// The settings file: every portable setting in one property list (XML when written; XML or binary when
// read), with the keys `format`, `version`, `exported` and `settings`. Each setting travels as the type the
// settings catalogue gives it, converted from and to the text the settings file keeps. Reading a file may
// take a while (up to maximumFileSize bytes): the application reads one off its main thread.
namespace SettingsBackup {

inline constexpr std::string_view format = "Korvista settings";
inline constexpr std::int64_t version = 1;
inline constexpr std::string_view suggestedFileName = "Korvista Settings.plist";
// Larger files are refused unread.
inline constexpr std::size_t maximumFileSize = std::size_t{16} << 20;
// An export is two dictionaries deep and holds a few hundred values. A file nested deeper, or whose values
// (a binary list's shared objects counted each time they are used) number more, is refused before the
// property-list reader sees it: the reader recurses without a limit and copies shared objects.
inline constexpr std::size_t maximumNesting = 8;
inline constexpr std::size_t maximumValues = 100'000;

// A file that cannot be taken; `what()` is the text shown.
class Failure : public std::runtime_error {
public:
    enum class Kind { notPropertyList, notKorvista, unknownVersion };
    Failure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
inline constexpr std::string_view notKorvistaText = "This file is not an Korvista settings export.";
inline constexpr std::string_view notPropertyListText =
    "The file couldn't be read because it isn't in the correct format.";
// The text of a settings file whose `version` this program does not know, naming it (its number, or its text
// between quotation marks).
std::string unknownVersionText(std::string_view version);

// The keys that never travel: the settings window's pane, the panel's tab, the insights' cool-downs, the main
// window's page and the sharing switch.
const std::set<std::string, std::less<>>& excludedKeys();
// Not excluded, and not of the prefixes "NS", "SU", "Apple", "com.apple" or "WebKit" (exact, case-sensitive).
bool isPortable(std::string_view key);
// What this computer remembers about itself: exported, but an import neither takes nor clears them.
const std::set<std::string, std::less<>>& machineFacts();
bool isMachineFact(std::string_view key);

// Whether a record's bytes decode with their owner's strict decoder, by settings key.
using RecordCheck = std::function<bool(std::string_view bytes)>;
using RecordChecks = std::map<std::string, RecordCheck, std::less<>>;
// The records whose owners live in core: alert settings, automation rules, the disk map's root, the other
// computers.
RecordChecks coreRecordChecks();

// The file's bytes for the portable catalogue keys the settings hold, at `exported` (seconds since 1970).
// A stored value its key's type cannot read is left out, as its readers ignore it.
std::string exportFile(const Defaults& defaults, double exported);

// The settings a file carries: its portable catalogue keys, each of its catalogue type, with the facts of the
// other computer left out. A value of another type, a number that is not finite, a record that does not
// decode (or has no check in `checks`) and a `pingTarget` that is no host name or address are dropped; a
// number outside its key's range is brought inside it (SettingsCatalogue::withinRange).
// Throws Failure: notPropertyList for bytes that are no property list, notKorvista for one that is not a
// settings file, a file nested or as large as no export is included, unknownVersion for a `version` other
// than this one (a file without one is read as this version).
using Entries = std::map<std::string, Defaults::Value, std::less<>>;
Entries settings(std::string_view bytes, const RecordChecks& checks);

// A host name or address that may be handed to ping: letters, digits and ". : - _ %", not starting with "-",
// at most 253 characters; spaces and tabs around it are ignored, and empty (no host) is allowed.
bool isPingTarget(std::string_view text);

// Replaces the settings with the entries: every portable catalogue key that is no machine fact is removed,
// then each entry is written. Keys outside the catalogue and the excluded keys stay.
void replace(Defaults& defaults, const Entries& entries);

}  // namespace SettingsBackup

}  // namespace korvista
