#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The files that make programs start by themselves: systemd unit files and XDG autostart entries, and the
// folders they are kept in.
namespace korvista::platform {

struct UnitFileInfo {
    std::vector<std::string>
        execStart;            // the first ExecStart= as words, its prefixes ("-", "@", "+", ...) removed
    std::string restart;      // Restart= ("no" when not given)
    std::string description;  // Description= of [Unit]; empty when not given
};
UnitFileInfo parseUnitFile(std::string_view text);

struct AutostartInfo {
    std::string name;               // Name= in the language of `locale`, else Name=
    std::vector<std::string> exec;  // Exec= as words, field codes (%f, %U, ...) dropped
    bool hidden = false;            // Hidden=true: the entry is switched off
};
// The [Desktop Entry] group of an autostart entry; absent without one. `locale` is a POSIX locale name
// ("de_AT.UTF-8@euro"); its Name[de_AT@euro], Name[de_AT], Name[de@euro] and Name[de] are taken in that
// order, as the desktop entry rules match them.
std::optional<AutostartInfo> parseAutostartEntry(std::string_view text, std::string_view locale = {});
// The locale the user reads messages in: LC_ALL, LC_MESSAGES or LANG, the first one set.
std::string messagesLocale();
// The entry's text with its [Desktop Entry] group holding `Hidden=true` (hidden) or no Hidden= line.
std::string withHidden(std::string_view text, bool hidden);

// A command line split into words as systemd and the desktop entry rules quote them: double and single
// quotes, backslash escapes.
std::vector<std::string> splitCommandLine(std::string_view line);

struct StartupFolders {
    std::string userUnits;                     // $XDG_CONFIG_HOME/systemd/user
    std::string userAutostart;                 // $XDG_CONFIG_HOME/autostart
    std::vector<std::string> sharedUserUnits;  // /etc/systemd/user, /usr/lib/systemd/user, ...
    std::vector<std::string> sharedAutostart;  // autostart in each of $XDG_CONFIG_DIRS
    std::vector<std::string> systemUnits;      // /etc/systemd/system, /usr/lib/systemd/system, ...
};
// This user's folders, from $XDG_CONFIG_HOME and $XDG_CONFIG_DIRS.
StartupFolders startupFolders();

// The files among `paths` that belong to a package of priority required or important (dpkg-query). A path
// under /lib is also looked up under /usr/lib and the other way round, as the two are one folder here.
// Answers are remembered while the package database stays as it was (see EssentialFilesCache).
std::set<std::string> essentialPackageFiles(const std::vector<std::string>& paths);
// The same, always asking dpkg-query; none when it could not answer (it did not start, was stopped or
// failed).
std::optional<std::set<std::string>> queryEssentialPackageFiles(const std::vector<std::string>& paths);

// Remembers which files belong to essential packages while the package database is unchanged: asking dpkg
// runs two programs (about a fifth of a second), and only an install or a removal changes the answer. A path
// not asked about before is looked up alone; any change of the database's stamp forgets every answer. A
// lookup that could not answer is not remembered: the next call asks again.
class EssentialFilesCache {
public:
    using Lookup = std::function<std::optional<std::set<std::string>>(const std::vector<std::string>& paths)>;
    // A text that changes whenever the package database does.
    using Stamp = std::function<std::string()>;

    EssentialFilesCache(Lookup lookup, Stamp stamp) : lookup_(std::move(lookup)), stamp_(std::move(stamp)) {}

    std::set<std::string> essential(const std::vector<std::string>& paths);

private:
    Lookup lookup_;
    Stamp stamp_;
    std::mutex mutex_;
    std::optional<std::string> stampSeen_;
    std::map<std::string, bool> known_;  // path -> belongs to an essential package
};

// The stamp of dpkg's database: the status file and the folders dpkg writes on every install and removal,
// each by inode, size and modification time.
std::string packageDatabaseStamp(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
