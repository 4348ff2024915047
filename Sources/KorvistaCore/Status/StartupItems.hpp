#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Startup/ServiceManager.hpp"
#include "Platform/Startup/StartupFiles.hpp"

namespace korvista {

// Why a startup item is a leftover: the app it belonged to, or the program it starts, is gone.
struct OrphanedItem {
    enum class Reason { appMissing, programMissing };
    Reason reason = Reason::programMissing;
    std::string path;  // the missing app folder or program

    const std::string& missingPath() const { return path; }
    std::string badge() const;
    std::string explanation() const;
    friend bool operator==(const OrphanedItem&, const OrphanedItem&) = default;
};

// One service, timer or autostart entry that starts by itself.
struct StartupItem {
    enum class Scope { userAgent, globalAgent, globalDaemon, loginItem };

    std::string id;     // the unit file's or entry's path
    std::string label;  // the unit's name ("foo.service"), or the entry's file name without ".desktop"
    Scope scope = Scope::userAgent;
    std::optional<std::string> plistPath;  // the file's path (equal to id)
    std::optional<std::string> program;
    std::vector<std::string> arguments;  // the command's words, the program first
    bool runAtLoad = false;
    bool keepAlive = false;
    bool isDisabled = false;
    bool isRunning = false;
    std::optional<std::int32_t> pid;
    std::optional<std::string> ownerBundlePath;  // the owning app's desktop entry (or its /opt folder)
    std::string ownerName;
    bool isApple = false;  // shipped by one of the system's essential packages
    std::optional<OrphanedItem> orphan;

    bool canToggle() const { return scope == Scope::userAgent; }
    bool isAutostartEntry() const { return id.ends_with(".desktop"); }
    friend bool operator==(const StartupItem&, const StartupItem&) = default;
};

std::string toString(StartupItem::Scope scope);

// A process of this user as the scanner matches it against autostart entries.
struct UserProcess {
    std::int32_t pid = 0;
    std::optional<std::string> executable;  // /proc/PID/exe
    std::vector<std::string> arguments;     // the command's words, the program first
};

// Whether a process may run one of the entries' programs, told by its names alone: its executable's path or,
// where that cannot be read, the kernel's short name (comm). A process it turns down runs none of them; one
// it admits is read whole (owner, command line) and matched word by word. It admits the file names of the
// programs and of the files their links lead to (the executable of a process started through a link), and
// every interpreter, whose script is its second word; a short name keeps only the first 15 bytes.
class MayRunProgram {
public:
    void add(const std::string& program, const std::optional<std::string>& target);
    bool operator()(const std::optional<std::string>& executable, std::string_view shortName) const;
    // Whether a process read whole (its executable and command line) runs one of the programs, as the scanner
    // matches them: a source may leave out the processes for which this is false.
    bool runsOne(const std::optional<std::string>& executable,
                 const std::vector<std::string>& arguments) const;
    // The programs and the names it admits by, one text: two with the same key admit the same processes.
    std::string key() const;

private:
    // Asked once for every process on the machine: hashed, not compared along a tree. An interpreter's
    // name (without its version) is kept beside the programs' names and told apart by its value.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    enum Kind : unsigned char { program = 1, interpreter = 2 };
    using Names = std::unordered_map<std::string, unsigned char, Hash, std::equal_to<>>;
    Names names_ = interpreters();
    std::set<std::string> programs_;
    static Names interpreters();
    bool admits(std::string_view name) const;
};

// The processes a source admits, shared: an owner that scans often may hand the same list to several scans.
using UserProcesses = std::shared_ptr<const std::vector<UserProcess>>;

// What one owner's scans keep from one scan to the next (the MCP server scans at every call): the unit files
// and autostart entries, read and parsed again when a file's identity, size, time or mode changed, and where
// each entry's program leads, looked up again when a folder it was looked for in changed (a program reached
// through a link is always looked up). Thread-safe.
class StartupFilesKept {
public:
    // A unit file's settings (none where it cannot be read) and an autostart entry's (none where it cannot be
    // read or holds no entry), parsed once while its file stays as it was.
    std::optional<platform::UnitFileInfo> unit(const std::string& path);
    std::optional<platform::AutostartInfo> autostartEntry(const std::string& path, const std::string& locale);
    // For each program, the file it runs once its links are followed; none where it is not found.
    std::vector<std::optional<std::string>> linkTargets(const std::vector<std::string>& programs);

    struct Stamp {
        bool present = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        double modified = 0;
        std::uint32_t permissions = 0, owner = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

private:
    struct Looked {
        std::vector<std::pair<std::string, Stamp>> folders;  // where it was looked for, in order
        std::optional<std::string> target;
    };
    struct Text {
        Stamp stamp;
        std::string text;
        std::optional<platform::UnitFileInfo> unit;
        std::optional<std::pair<std::string, std::optional<platform::AutostartInfo>>> entry;  // by locale
    };
    template <class Use>
    auto withText(const std::string& path, Use use) -> std::optional<decltype(use(std::declval<Text&>()))>;
    std::mutex mutex_;
    std::map<std::string, Text> texts_;
    std::map<std::string, Looked> programs_;
};

// What the scanner reads; tests hand in their own managers, folders, apps and processes.
struct StartupSources {
    std::shared_ptr<platform::ServiceManager> systemManager;  // may be null
    std::shared_ptr<platform::ServiceManager> user;           // may be null
    platform::StartupFolders folders;
    std::vector<platform::DesktopEntry> apps;
    std::function<std::set<std::string>(const std::vector<std::string>&)> essentialFiles;
    std::function<bool(const std::string&)> fileExists;
    std::string locale;  // whose language an entry's Name= is read in (platform::messagesLocale)
    // The processes that `mayRun` admits, with their command lines, against which an autostart entry's
    // program is matched; none or empty: none is running. Reading every process's command line takes several
    // calls a process, so a source asks about the names first.
    using ProcessesFn = std::function<UserProcesses(const MayRunProgram& mayRun)>;
    ProcessesFn userProcesses;
    // Whether a listed process is this user's (its real user is this program's), asked only of one that runs
    // an entry's program; none: every listed process is.
    std::function<bool(std::int32_t pid)> ownProcess;
    // Kept between scans by an owner that scans often; none: every file is read and every program looked up.
    std::shared_ptr<StartupFilesKept> kept;

    // This machine's managers (30 s call limit), folders, desktop entries, package database and locale.
    static StartupSources system();
    // The same with the desktop entries of a list the caller keeps: read again only where their folders
    // changed since its last call.
    static StartupSources system(platform::AppEntries& apps);
};

// One scan: the items, and whether each service manager answered (without one, its services are missing
// from the list, and only the desktop's startup applications are there).
struct StartupScan {
    std::vector<StartupItem> items;
    bool systemServicesListed = false;
    bool userServicesListed = false;
    friend bool operator==(const StartupScan&, const StartupScan&) = default;
};

namespace StartupItemsScanner {

// The startup items, not the system's own first, then by owner name. Blocks; never fails. A unit runs as
// its manager says; an autostart entry runs while a process of this user runs its Exec= program: the
// process's executable, its first word or, for a script its interpreter runs, its second word is the
// program (a bare program name matches those words' file names). An item that
// belongs to no installed app is named as its entry names itself (Name=, in the user's language) or as its
// unit describes itself (Description=), and only without either after its file.
// `leftoversOnly` matches processes for leftover entries alone: the others say they are not running.
StartupScan scanAll(const StartupSources& sources, bool leftoversOnly = false);
std::vector<StartupItem> scan(const StartupSources& sources);
// Switches the user's own item on or off: a unit through the user's manager (enable or disable, then start
// or stop), an entry by writing or removing Hidden=true. The error text, or none on success.
std::optional<std::string> setEnabled(bool enabled, const StartupItem& item, const StartupSources& sources);
// The shell command with which an administrator switches a shared item off; empty when there is none.
std::string adminCommand(const StartupItem& item, const platform::StartupFolders& folders);

struct Owner {
    std::optional<std::string> path;
    std::string name;
};
// The app an item belongs to, from its program and label; without one, `ownName` (the item's own name for
// itself) when there is one, else a name made from the label.
Owner ownerInfo(const std::optional<std::string>& program, const std::string& label,
                const std::vector<platform::DesktopEntry>& apps,
                const std::function<bool(const std::string&)>& fileExists, const std::string& ownName = {});
// A text quoted for the shell in single quotes.
std::string shellQuote(std::string_view text);

}  // namespace StartupItemsScanner

namespace OrphanedItems {

// Whether an item whose command is `program` and `arguments` is a leftover, and why; none when it is not
// or cannot be judged.
std::optional<OrphanedItem> check(const std::optional<std::string>& program,
                                  const std::vector<std::string>& arguments,
                                  const std::function<bool(const std::string&)>& fileExists);
// Whether the program may move the item's file to the Trash: a leftover of the user's own folders.
bool canRemove(const StartupItem& item, const platform::StartupFolders& folders);
// Moves a leftover's file to the Trash and stops its unit; the error text, or none on success.
std::optional<std::string> trash(const StartupItem& item, const StartupSources& sources);

inline constexpr const char* kNotOwnItem =
    "Only items in your own startup applications or user services folders can be moved to the Trash here.";
inline constexpr const char* kNoLongerOrphaned = "Its program is back, so the item was left alone.";

}  // namespace OrphanedItems

}  // namespace korvista
