/*
 * Builds one list of what starts with the computer or at login, from systemd unit files and
 * .desktop autostart entries, and can switch off or trash the user's own items. A scan gathers
 * units first and entries second, then checks for missing programs, matches running processes to
 * entries, names an owner for the items and sorts them. The order matters: process matching can be
 * limited to leftovers, so the missing programs must be known by then, and sorting needs the owner
 * names. An optional keeper, guarded by one mutex, carries parsed files and program lookups from
 * one scan to the next and checks them against file stamps. Switching and trashing report by an
 * error text, with no value meaning success.
 */
#include "KorvistaCore/Status/StartupItems.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// Searched from front to back by toString; a scope without a row here would come out as an empty
// string.
constexpr std::array kScopeNames{std::pair{StartupItem::Scope::userAgent, "userAgent"},
                                 std::pair{StartupItem::Scope::globalAgent, "globalAgent"},
                                 std::pair{StartupItem::Scope::globalDaemon, "globalDaemon"},
                                 std::pair{StartupItem::Scope::loginItem, "loginItem"}};

// The result is a view into `path` and lives only as long as that text. "/usr/bin/tool" gives
// "tool", a text without a slash comes back whole, and one that ends in a slash gives an empty
// name.
std::string_view fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The same cut as fileName, but returned as its own string for callers that store it or build
// longer texts from it.
std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The words of a process an entry's Exec= program is matched against, each taken apart once a scan: its
// executable (a link's target, so the first word too, which keeps the path it was started by), its first
// word, and its second, the script an interpreter was given.
struct ProcessWords {
    // The members are views into the two arguments, so the process record they come from must
    // outlive this object.
    ProcessWords(const std::optional<std::string>& executablePath, const std::vector<std::string>& args) {
        if (executablePath) executable = *executablePath;
        if (!args.empty()) first = args[0];
        if (args.size() > 1) second = args[1];
        // A bare program name matches a word's file name where the word is a path, and a first word as it is.
        if (executable.find('/') != std::string_view::npos) executableName = fileName(executable);
        // Taken without asking for a slash, since a process started by bare name has just that
        // name as its first word. The second word does need a slash: "grep firefox" must not pass
        // for a running firefox, while "python3 /home/me/tool" does run tool.
        firstName = fileName(first);
        if (second.find('/') != std::string_view::npos) secondName = fileName(second);
    }
    // Whether the process runs `program`; `bare`: the program is a name without a folder. An empty program
    // runs in none.
    bool runs(std::string_view program, bool bare) const {
        // Words a process lacks are left as empty views, and an empty program would compare equal
        // to them.
        if (program.empty()) return false;
        if (bare) return executableName == program || firstName == program || secondName == program;
        // A path must match in full. For a script "/home/me/tool.py" the executable is the
        // interpreter and the first word may be "python3", so it is the second word that matches.
        return executable == program || first == program || second == program;
    }

    // None of these own their text; they point into the process's executable path and arguments.
    std::string_view executable, first, second;
    std::string_view executableName, firstName, secondName;  // empty where a bare name cannot match
};

// The folders of PATH a bare program name is looked for in, in order.
std::vector<std::string> searchFolders() {
    std::vector<std::string> out;
    const char* const path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets it
    // An unset PATH and an empty one both get the fallback list.
    std::string_view folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        // Relative folders and empty parts are dropped, as they would depend on the working
        // folder. "/usr/bin::bin:/bin" leaves "/usr/bin" and "/bin", so the folders that come out
        // are absolute.
        if (folder.starts_with('/')) out.emplace_back(folder);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return out;
}

// The paths a program may run from, in the order they are tried: itself where it is a path, else the name in
// each folder of PATH.
std::vector<std::string> candidatePaths(const std::string& program) {
    if (program.starts_with('/')) return {program};
    // A relative path such as "bin/tool" depends on the folder it is started from, which is not
    // known here, so it has no candidates.
    if (program.find('/') != std::string::npos) return {};
    auto out = searchFolders();
    // Turns the folders into candidates in place: "/usr/bin" with the program "tool" becomes
    // "/usr/bin/tool".
    for (auto& folder : out) (folder += '/') += program;
    return out;
}

// A candidate's file once its links are followed; none where nothing is there.
std::optional<std::string> resolvedCandidate(const std::string& path) {
    // stat follows links, so a link whose target is gone counts as nothing there and the search
    // goes on to the next folder.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter. It
    // can still fail after a successful stat, and that too reads as not found.
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
    return target ? std::optional<std::string>(target.get()) : std::nullopt;
}

// Where a program runs from once its links are followed: a bare name is looked for along PATH. None where it
// is not found. `tried`, when given, counts the candidates looked at.
std::optional<std::string> linkTarget(const std::string& program, std::size_t* tried = nullptr) {
    const auto candidates = candidatePaths(program);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (auto target = resolvedCandidate(candidates[i])) {
            // A count, not an index: a program found in the third folder gives 3. linkTargets
            // relies on it to know which folders decided the result, and so which ones to stamp.
            if (tried != nullptr) *tried = i + 1;
            return target;
        }
    if (tried != nullptr) *tried = candidates.size();
    return std::nullopt;
}

// Expects an absolute path. "/tool" needs the special case, because cutting at a slash in position
// 0 would leave an empty folder.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Stamped on the text itself, several times a scan: a filesystem path would be taken apart into its parts
// first.
StartupFilesKept::Stamp stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    // Any difference in these fields makes a kept result stale. The mode is masked to its
    // permission bits, without the file type. The time is worked out as a double, which near 1.7e9
    // seconds has steps of about 0.24 microseconds, so size and inode back it up for changes
    // closer together than that.
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9,
            static_cast<std::uint32_t>(info.st_mode & 07777),
            static_cast<std::uint32_t>(info.st_uid)};
}

// The name without its unit or entry suffix, the part owners are matched by.
std::string stem(std::string_view label) {
    // At most one suffix is taken off: "sync.service" gives "sync", and "sync.timer.desktop" gives
    // "sync.timer".
    for (std::string_view suffix : {".service", ".timer", ".desktop"})
        if (label.ends_with(suffix)) return std::string(label.substr(0, label.size() - suffix.size()));
    return std::string(label);
}

// True at any depth below the folder but not for the folder itself, with or without a closing
// slash. The slash check keeps "/opt/apple/run" out of "/opt/app". An empty folder holds nothing,
// so a setting that is not filled in matches no path.
bool underFolder(std::string_view path, std::string_view folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

std::optional<std::string> readText(const std::string& path) {
    return platform::readFile(path, std::size_t{1} << 20);
}

// The folder that stands for an app: /opt/<name>.
std::optional<std::string> optFolder(std::string_view program) {
    // "/opt/acme/bin/run" gives "/opt/acme". The 5 is the length of "/opt/": a slash right there
    // would mean an empty name, and no further slash means the program lies directly in /opt, so
    // neither has an app folder.
    if (!program.starts_with("/opt/")) return std::nullopt;
    const auto end = program.find('/', 5);
    if (end == std::string_view::npos || end == 5) return std::nullopt;
    return std::string(program.substr(0, end));
}

// Makes a readable name from a dotted label when nothing better is known: picks the most telling
// part, splits it into words and capitalizes them. "com.acme.BackupTool.agent" picks "BackupTool"
// and gives "Backup Tool".
std::string madeName(const std::string& label) {
    std::vector<std::string> parts;
    std::string_view rest = label;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        // A dot at the very front means an empty part, which is left out, so doubled or leading
        // dots do not shift the positions used below.
        if (dot != 0) parts.emplace_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    static constexpr std::array<std::string_view, 11> kSuffixWords{
        "agent",  "helper", "daemon",          "service", "launcher", "updater",
        "update", "plist",  "backgroundagent", "startup", "server"};
    std::string word;
    if (parts.empty()) {
        word = label;
    } else {
        // From three parts on, the first two are taken for a reversed domain and skipped. With
        // fewer, all are looked at: "acme.helper" gives "acme".
        const std::size_t first = parts.size() < 3 ? 0 : 2;
        for (std::size_t i = first; i < parts.size() && word.empty(); ++i)
            if (std::find(kSuffixWords.begin(), kSuffixWords.end(), ascii::lowered(parts[i])) ==
                kSuffixWords.end())
                word = parts[i];
        // Where the parts looked at are all generic words, the last one still serves:
        // "org.acme.helper" ends up as "Helper".
        if (word.empty()) word = parts.back();
    }
    std::string spaced;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // A space goes in only where a capital follows a small letter, so a run of capitals stays
        // together: "GTKTool" is one word and becomes "Gtktool".
        if (i > 0 && std::isupper(static_cast<unsigned char>(c)) &&
            std::islower(static_cast<unsigned char>(word[i - 1])))
            spaced += ' ';
        spaced += c == '-' || c == '_' ? ' ' : c;
    }
    std::string out;
    std::string_view r = spaced;
    while (!r.empty()) {
        const auto sp = r.find(' ');
        const auto piece = r.substr(0, sp);
        // Neighbouring separators, as in "sync--tool", leave empty pieces; skipping them keeps a
        // single space between words.
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += ascii::upper(piece[0]);
            out += ascii::lowered(piece.substr(1));
        }
        if (sp == std::string_view::npos) break;
        r.remove_prefix(sp + 1);
    }
    return out;
}

// Tells what is gone when `path` does not exist, and gives none when it exists or when its absence
// proves nothing.
std::optional<OrphanedItem> missingPart(const std::string& path,
                                        const std::function<bool(const std::string&)>& exists) {
    if (exists(path)) return std::nullopt;
    // A program on a drive that is not mounted now is not missing.
    for (std::string_view root : {"/media/", "/run/media/", "/mnt/"}) {
        if (!path.starts_with(root)) continue;
        std::string folder(root.substr(0, root.size() - 1));
        std::string_view rest = std::string_view(path).substr(root.size());
        // Walks down to the mount point, one folder at a time. For "/media/user/disk/bin/run" it
        // checks "/media/user" and then "/media/user/disk"; for "/mnt/disk/run" only "/mnt/disk".
        // If one of them is absent, the drive is taken as not mounted and nothing is reported. If
        // they are there, the program itself is missing.
        const int levels = root == "/mnt/" ? 1 : 2;  // /media and /run/media hold a folder per user
        for (int i = 0; i < levels; ++i) {
            const auto slash = rest.find('/');
            if (slash == std::string_view::npos) break;
            folder += "/" + std::string(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
            if (!exists(folder)) return std::nullopt;
        }
    }
    // The whole app counts as missing only when its /opt folder is gone too; while the folder
    // remains, the program alone is reported.
    if (const auto bundle = optFolder(path); bundle && !exists(*bundle))
        return OrphanedItem{OrphanedItem::Reason::appMissing, *bundle};
    return OrphanedItem{OrphanedItem::Reason::programMissing, path};
}

// Only a plain absolute path can be looked up on disk. A "$" or "%" may be a variable or a systemd
// specifier that is filled in at start, so such a path gets no verdict instead of a wrong
// "missing".
bool judged(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_of("$%") == std::string::npos;
}

bool defaultExists(const std::string& path) {
    return platform::fileInfo(path).has_value();
}

// Items marked isApple go last; within both groups the owner's name decides, by the collator's
// rules or, without a collator, by lowercased ASCII. The sort is stable, so items of one owner
// keep the order the scan found them in.
void sortItems(std::vector<StartupItem>& items) {
    const auto collator = icutext::nameCollator();
    std::vector<icu::UnicodeString> names;
    std::stable_sort(items.begin(), items.end(), [&](const StartupItem& a, const StartupItem& b) {
        if (a.isApple != b.isApple) return !a.isApple;
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            return collator->compare(icutext::unicode(a.ownerName), icutext::unicode(b.ownerName), status) ==
                   UCOL_LESS;
        }
        return ascii::lowered(a.ownerName) < ascii::lowered(b.ownerName);
    });
}

}  // namespace

std::string OrphanedItem::badge() const {
    return reason == Reason::appMissing ? "App missing" : "Program missing";
}

std::string OrphanedItem::explanation() const {
    if (reason == Reason::programMissing)
        return "The program it should start, " + lastComponent(path) +
               ", is not there any more, so it does nothing. Its app was probably removed without cleaning "
               "up.";
    auto name = lastComponent(path);
    // Drops an extension, so "Tool.old" reads as "Tool". A dot in first place is part of the name
    // and does not count.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name +
           " was deleted, but this item stayed behind. It points to a program that is not there any more, so "
           "it "
           "does nothing and only leaves an entry in the log at every login.";
}

std::string toString(StartupItem::Scope scope) {
    for (const auto& [s, name] : kScopeNames)
        if (s == scope) return name;
    return {};
}

// A file of one of these names, with or without a version after it (python3.11, perl5.36.0, lua5.4),
// interprets the script its command line names: the process of a script runs the interpreter's executable.
MayRunProgram::Names MayRunProgram::interpreters() {
    // Filled once, on the first call, and handed out by value, so names a caller adds do not reach
    // this table.
    static const Names kInterpreters = [] {
        Names out;
        for (const char* name :
             {"sh",   "bash", "dash", "zsh", "ksh",    "mksh", "fish", "tcsh",  "csh",  "python", "pypy",
              "perl", "ruby", "node", "gjs", "nodejs", "lua",  "php",  "tclsh", "wish", "guile"})
            out.emplace(name, interpreter);
        return out;
    }();
    return kInterpreters;
}

// The link target's name goes in as well, since a running process shows the resolved executable:
// when "/usr/bin/tool" links to "/usr/lib/tool/tool-bin", the process is called "tool-bin". The
// kinds are or-ed together, so a name that is an interpreter and also a wanted program keeps both.
void MayRunProgram::add(const std::string& program, const std::optional<std::string>& target) {
    programs_.insert(program);
    names_[lastComponent(program)] |= Kind::program;
    if (target) names_[lastComponent(*target)] |= Kind::program;
}

bool MayRunProgram::admits(std::string_view name) const {
    if (names_.contains(name)) return true;
    const auto versioned = [](std::string_view n) {
        return !n.empty() && ((n.back() >= '0' && n.back() <= '9') || n.back() == '.');
    };
    // Only interpreters are matched without their version. "python3.11" loses its trailing digits
    // and dots and is found as "python", while a program "tool" does not admit "tool2". The
    // stripping stops on an empty name, so a name of digits alone ends up unmatched.
    if (!versioned(name)) return false;
    while (versioned(name)) name.remove_suffix(1);
    const auto it = names_.find(name);
    return it != names_.end() && (it->second & Kind::interpreter) != 0;
}

// A cheap first choice by name, made before a command line is read. It may let through a process
// that runs none of the programs, as any interpreter does; the full words are compared afterwards.
bool MayRunProgram::operator()(const std::optional<std::string>& executable,
                               std::string_view shortName) const {
    // A readable executable settles it alone; the short name counts only when there is none.
    if (executable) return admits(fileName(*executable));
    if (shortName.empty()) return false;
    if (admits(shortName)) return true;
    // Linux cuts a process's short name to 15 bytes, so one of exactly that length may be the
    // start of a longer name: "evolution-alarm" stands for "evolution-alarm-notify". A shorter one
    // is complete and has to match as it is.
    constexpr std::size_t kShortNameLength = 15;
    return shortName.size() == kShortNameLength &&
           std::any_of(names_.begin(), names_.end(), [&](const auto& name) {
               return (name.second & Kind::program) != 0 && name.first.starts_with(shortName);
           });
}

// The exact test that follows the name test above: it compares the executable and the first two
// words with the wanted programs, and one match is enough.
bool MayRunProgram::runsOne(const std::optional<std::string>& executable,
                            const std::vector<std::string>& arguments) const {
    const ProcessWords words(executable, arguments);
    return std::any_of(programs_.begin(), programs_.end(), [&](const std::string& program) {
        return words.runs(program, program.find('/') == std::string::npos);
    });
}

// Two objects that look for the same programs with the same link target names get the same text.
// For a program "tool" without a differently named target it is "tool", NUL, NUL, "tool", NUL.
std::string MayRunProgram::key() const {
    // Each ends with a NUL, which no program or file name holds; an empty text (no program is one) ends the
    // programs.
    std::string out;
    for (const auto& program : programs_) (out += program) += '\0';
    out += '\0';
    std::vector<std::string_view> names;
    for (const auto& [name, kind] : names_)
        if ((kind & Kind::program) != 0) names.push_back(name);
    // Sorted so that the key does not depend on the order in which names_ is walked. Names known
    // only as interpreters are left out above.
    std::sort(names.begin(), names.end());
    for (const auto name : names) (out += name) += '\0';
    return out;
}

// `use` is given the file's kept text, or the text just read; none where the file cannot be read.
template <class Use>
auto StartupFilesKept::withText(const std::string& path, Use use)
    -> std::optional<decltype(use(std::declval<Text&>()))> {
    // Stamped before the file is read and again afterwards; only two equal stamps show that the
    // text read belongs to the stamp it is stored with.
    const auto stamp = stampOf(path);
    {
        // Held for the lookup and for `use`, then released, so that reading a file does not block
        // other threads. As `use` runs under the lock here and below, it must not call back into a
        // method that takes the same lock.
        const std::lock_guard lock(mutex_);
        if (const auto it = texts_.find(path);
            it != texts_.end() && stamp.present && it->second.stamp == stamp)
            return use(it->second);
    }
    auto text = readText(path);
    // Kept only where the file is the one stamped: one changed while it was read is read again next time.
    const std::lock_guard lock(mutex_);
    if (!text) {
        // A file that cannot be read loses its kept text too, so an older version does not linger.
        texts_.erase(path);
        return std::nullopt;
    }
    Text fresh{stamp, std::move(*text), std::nullopt, std::nullopt};
    if (stamp.present && stampOf(path) == stamp)
        return use(texts_.insert_or_assign(path, std::move(fresh)).first->second);
    // The file changed during the read or could not be stamped. This caller still gets the text
    // just read, but nothing is kept for the next one.
    texts_.erase(path);
    return use(fresh);
}

std::optional<platform::UnitFileInfo> StartupFilesKept::unit(const std::string& path) {
    return withText(path, [](Text& kept) {
        // Parsed on first demand and kept beside the text. New text replaces the whole record,
        // parsed forms included, so a parse cannot outlive its source.
        if (!kept.unit) kept.unit = platform::parseUnitFile(kept.text);
        return *kept.unit;
    });
}

std::optional<platform::AutostartInfo> StartupFilesKept::autostartEntry(const std::string& path,
                                                                        const std::string& locale) {
    // The parsed name depends on the locale, so the locale is kept with the entry and a different
    // one causes a new parse of the same text. An unreadable file and a text that is no valid
    // entry both come out as none.
    return withText(path,
                    [&](Text& kept) {
                        if (!kept.entry || kept.entry->first != locale)
                            kept.entry.emplace(locale, platform::parseAutostartEntry(kept.text, locale));
                        return kept.entry->second;
                    })
        .value_or(std::nullopt);
}

// Gives one target per program in the order asked, none where it was not found, so callers can
// pair the two lists by index. The lock is held throughout, lookups on disk included.
std::vector<std::optional<std::string>> StartupFilesKept::linkTargets(
    const std::vector<std::string>& programs) {
    const std::lock_guard lock(mutex_);
    // Each folder's stamp is taken once for all the programs.
    std::map<std::string, Stamp> stamps;
    const auto stamp = [&](const std::string& folder) -> const Stamp& {
        const auto it = stamps.find(folder);
        // Handing out a reference is fine here, as inserting into a std::map leaves references to
        // its other elements valid.
        return it != stamps.end() ? it->second : stamps.emplace(folder, stampOf(folder)).first->second;
    };
    std::vector<std::optional<std::string>> out;
    std::map<std::string, Looked> kept;
    const auto searched = searchFolders();
    for (const auto& program : programs) {
        // The folders of its candidates (candidatePaths), without making the candidates.
        const bool absolute = program.starts_with('/');
        // An absolute program has its own folder as the only one that matters, a bare name has the
        // folders of PATH, and a relative path has none.
        const auto own = absolute ? folderOf(program) : std::string();
        const std::size_t candidates = absolute                                 ? 1
                                       : program.find('/') != std::string::npos ? 0
                                                                                : searched.size();
        const auto folderAt = [&](std::size_t i) -> const std::string& {
            return absolute ? own : searched[i];
        };
        const auto known = programs_.find(program);
        // A program found is looked for in the folders up to its own; one not found, in every folder.
        const auto looked = [&](const Looked& l) {
            // Found in the third of five folders, three stamps are kept and only those are
            // compared, as later folders cannot change the result. Not found, five stamps must be
            // there, since a program could have turned up in any of them.
            if (l.target ? l.folders.size() > candidates : l.folders.size() != candidates) return false;
            // A folder's modification time changes when a name is added, removed or renamed in it,
            // so an equal stamp means the lookup would go the same way. Comparing the folder's
            // name as well notices a PATH with another order.
            for (std::size_t i = 0; i < l.folders.size(); ++i)
                if (l.folders[i].first != folderAt(i) || stamp(l.folders[i].first) != l.folders[i].second)
                    return false;
            return true;
        };
        if (known != programs_.end() && looked(known->second)) {
            out.push_back(known->second.target);
            // Carried into the new map, because the old one is replaced as a whole at the end.
            kept.insert_or_assign(program, known->second);
            continue;
        }
        const auto paths = candidatePaths(program);
        std::size_t tried = 0;
        // When a target is found, `tried` is at least 1 and paths[tried - 1] is the candidate that
        // led to it. Where /bin is a link to /usr/bin, "/bin/tool" resolves to "/usr/bin/tool",
        // differs from its candidate and is looked up anew in the next scan.
        auto target = linkTarget(program, &tried);
        out.push_back(target);
        // A file reached through a link may change with the link's own folder: not kept.
        if (target && *target != paths[tried - 1]) continue;
        Looked fresh{{}, target};
        // Covers the folders up to the one that had the program, or all of them when none did; the
        // check at the top of the loop reads the list in the same way.
        for (std::size_t i = 0; i < tried; ++i) {
            const auto folder = folderOf(paths[i]);
            fresh.folders.emplace_back(folder, stamp(folder));
        }
        // Looked up again after the stamps: a folder that changed in between is not kept with them.
        std::size_t again = 0;
        // The count has to agree as well as the target, since the kept folders describe a search
        // of exactly that length.
        if (linkTarget(program, &again) != target || again != tried) continue;
        kept.insert_or_assign(program, std::move(fresh));
    }
    programs_ = std::move(kept);  // programs no longer asked about are forgotten
    return out;
}

StartupSources StartupSources::system() {
    platform::AppEntries entries;
    return system(entries);
}

StartupSources StartupSources::system(platform::AppEntries& apps) {
    StartupSources s;
    s.systemManager = platform::makeSystemdManager(true, {}, 30);
    s.user = platform::makeSystemdManager(false, {}, 30);
    s.folders = platform::startupFolders();
    apps.refresh();
    s.apps = apps.all();
    s.essentialFiles = platform::essentialPackageFiles;
    s.fileExists = defaultExists;
    s.locale = platform::messagesLocale();
    // A link to the executable is one call a process; the short name is read only where it cannot be read (a
    // kernel thread, another user's process), the command line only where the names admit the process.
    s.userProcesses = [](const MayRunProgram& mayRun) {
        auto& source = platform::ProcessSource::system();
        auto out = std::make_shared<std::vector<UserProcess>>();
        for (const auto pid : source.allPids()) {
            // No path comes back for a process whose executable link may not be read. It is then
            // judged by its short name, and if that is missing too, the empty name is refused.
            auto executable = source.path(pid);
            if (!mayRun(executable,
                        executable ? std::string() : platform::processShortName(pid).value_or("")))
                continue;
            auto arguments = platform::processArguments(pid);
            // A process that ended meanwhile has no command line: it runs nothing now.
            if (executable || !arguments.empty())
                out->push_back({pid, std::move(executable), std::move(arguments)});
        }
        return UserProcesses(std::move(out));
    };
    // Compares real user ids. A process that has ended has no owner to read and counts as someone
    // else's.
    s.ownProcess = [](std::int32_t pid) {
        const auto owner = platform::processRealUser(pid);
        return owner && *owner == ::getuid();
    };
    return s;
}

namespace StartupItemsScanner {

// Inside single quotes the shell expands nothing, so only an apostrophe needs care: the quote is
// closed, an escaped apostrophe added and the quote opened again. The text it's becomes 'it'\''s',
// and an empty text becomes a pair of quotes.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Tries the evidence from strongest to weakest and returns at the first hit: the program's
// location, the label against app ids, app names inside the label, a single app of the same
// vendor, the item's own name, and last a name made from the label. A result without a path means
// that no app or folder was tied to the item.
Owner ownerInfo(const std::optional<std::string>& program, const std::string& label,
                const std::vector<platform::DesktopEntry>& apps,
                const std::function<bool(const std::string&)>& fileExists, const std::string& ownName) {
    const auto key = stem(label);
    if (program) {
        // An /opt folder that is gone cannot stand for the owner, so the search goes on with the
        // label.
        if (const auto folder = optFolder(*program); folder && fileExists(*folder)) {
            for (const auto& app : apps)
                if (underFolder(app.executable, *folder) || underFolder(app.program, *folder))
                    return {app.path, app.name};
            // No app entry points into the folder, so the folder itself becomes the owner:
            // "/opt/acme" is shown as "acme".
            return {*folder, lastComponent(*folder)};
        }
        for (const auto& app : apps)
            if (!app.executable.empty() && (app.executable == *program || app.program == *program))
                return {app.path, app.name};
    }
    // The longest matching id wins: for "org.acme.Sync.helper" the app "org.acme.Sync" beats
    // "org.acme". The dot is part of the test, so "org.acme.Syncer" does not belong to
    // "org.acme.Sync".
    const platform::DesktopEntry* best = nullptr;
    for (const auto& app : apps)
        if ((key == app.id || key.starts_with(app.id + ".")) &&
            (best == nullptr || app.id.size() > best->id.size()))
            best = &app;
    if (best != nullptr) return {best->path, best->name};
    // The label is reduced to small ASCII letters and digits, and an app's name is searched in it
    // without its spaces: "acme-cloud-sync" becomes "acmecloudsync" and contains "Acme Cloud".
    // `best` is still null here, as a match by id has already returned.
    std::string squeezed;
    for (const char c : ascii::lowered(key))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) squeezed += c;
    for (const auto& app : apps) {
        // Names of up to three bytes turn up by chance inside unrelated labels, so they are no
        // evidence.
        if (app.name.size() <= 3) continue;
        std::string name;
        for (const char c : ascii::lowered(app.name))
            if (c != ' ') name += c;
        if (squeezed.find(name) != std::string::npos &&
            (best == nullptr || app.name.size() > best->name.size()))
            best = &app;
    }
    if (best != nullptr) return {best->path, best->name};
    std::vector<std::string_view> parts;
    for (std::string_view rest = key; !rest.empty();) {
        const auto dot = rest.find('.');
        if (dot != 0) parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() >= 3) {
        // From "org.acme.sync" this takes "org.acme.", with its dot, so ids of "org.acmetools" do
        // not match.
        const std::string vendor = std::string(parts[0]) + "." + std::string(parts[1]) + ".";
        const platform::DesktopEntry* only = nullptr;
        int count = 0;
        for (const auto& app : apps)
            if (app.id.starts_with(vendor)) {
                only = &app;
                ++count;
            }
        // Two or more apps of one vendor leave open which of them owns the item, so only a single
        // one is accepted.
        if (count == 1) return {only->path, only->name};
    }
    if (!ownName.empty()) return {std::nullopt, ownName};
    return {std::nullopt, madeName(key)};
}

std::vector<StartupItem> scan(const StartupSources& sources) {
    return scanAll(sources).items;
}

// leftoversOnly does not shorten the list: it only limits the matching of processes to autostart
// entries whose program is missing, so other entries come back without a running state.
StartupScan scanAll(const StartupSources& sources, bool leftoversOnly) {
    StartupScan result;
    // The conditional yields a temporary function object, and binding it to a const reference
    // keeps it alive until the scan ends.
    const auto& exists =
        sources.fileExists ? sources.fileExists : std::function<bool(const std::string&)>(defaultExists);
    std::vector<StartupItem> items;
    std::map<std::string, std::string> ownNames;  // item id -> the name it gives itself
    // Shared by both managers. A file that both of them list is kept once, under the user's
    // manager, which is asked first.
    std::set<std::string> seen;
    const auto& folders = sources.folders;

    // A file's settings, parsed once while it stays as it was where the owner keeps its files.
    const auto unitInfo = [&](const std::string& path) {
        // A unit that cannot be read is treated as an empty one, so it still appears in the list,
        // without program or description.
        if (sources.kept) return sources.kept->unit(path).value_or(platform::parseUnitFile(""));
        return platform::parseUnitFile(readText(path).value_or(""));
    };
    // Returns false when there is no manager or it lists no files, which lets the caller tell a
    // manager that gave nothing from one that was listed.
    const auto addUnits = [&](platform::ServiceManager* manager, bool system) {
        if (manager == nullptr) return false;
        const auto files = manager->unitFiles();
        if (files.empty()) return false;
        const auto runtime = manager->units();
        for (const auto& file : files) {
            const auto name = lastComponent(file.path);
            if (!(name.ends_with(".service") || name.ends_with(".timer")) ||
                name.find("@.") != std::string::npos)
                continue;
            // Other systemd states, such as static or generated, do not stand for a choice that
            // enabling or disabling makes, so those units are left out.
            if (file.state != "enabled" && file.state != "disabled" && file.state != "masked") continue;
            if (!seen.insert(file.path).second) continue;
            StartupItem item;
            item.id = file.path;
            item.plistPath = file.path;
            item.label = name;
            // Only units inside the user's own unit folder become userAgent, the one scope
            // setEnabled and canRemove accept. A unit the user's manager finds elsewhere is shared
            // and gets globalAgent.
            item.scope = system                                      ? StartupItem::Scope::globalDaemon
                         : underFolder(file.path, folders.userUnits) ? StartupItem::Scope::userAgent
                                                                     : StartupItem::Scope::globalAgent;
            // systemd masks a unit by linking it to /dev/null, so there are no settings to read.
            // The item then has no program and cannot be reported as a leftover.
            const auto info = file.state == "masked" ? platform::parseUnitFile("") : unitInfo(file.path);
            item.arguments = info.execStart;
            if (!info.execStart.empty()) item.program = info.execStart.front();
            item.runAtLoad = file.state == "enabled";
            item.keepAlive = !info.restart.empty() && info.restart != "no";
            if (!info.description.empty()) ownNames[item.id] = info.description;
            item.isDisabled = file.state != "enabled";
            if (const auto it = runtime.find(name);
                it != runtime.end() && it->second.activeState == "active") {
                item.isRunning = true;
                // systemd reports 0 when a unit has no main process, as for a timer; the item is
                // then running without a pid.
                if (it->second.mainPid > 0) item.pid = static_cast<std::int32_t>(it->second.mainPid);
            }
            items.push_back(std::move(item));
        }
        return true;
    };
    result.userServicesListed = addUnits(sources.user.get(), false);
    result.systemServicesListed = addUnits(sources.systemManager.get(), true);

    // Autostart entries: the user's copy of an entry stands in for the shared one of the same name.
    std::set<std::string> entryNames;
    const auto addEntries = [&](const std::string& folder, StartupItem::Scope scope) {
        if (folder.empty()) return;
        auto names = platform::folderNames(folder).value_or(std::vector<std::string>{});
        // Folder listings come in no fixed order; sorting gives items with equal owner names the
        // same order in repeated scans.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // The name is claimed before the file is read, so a user's copy that cannot be parsed
            // still hides the shared entry behind it.
            if (!name.ends_with(".desktop") || !entryNames.insert(name).second) continue;
            const auto path = folder + "/" + name;
            const auto entry = [&]() -> std::optional<platform::AutostartInfo> {
                if (sources.kept) return sources.kept->autostartEntry(path, sources.locale);
                const auto text = readText(path);
                return text ? platform::parseAutostartEntry(*text, sources.locale) : std::nullopt;
            }();
            if (!entry) continue;
            StartupItem item;
            item.id = path;
            item.plistPath = path;
            item.label = stem(name);
            item.scope = scope;
            item.arguments = entry->exec;
            if (!entry->exec.empty()) item.program = entry->exec.front();
            // Hidden=true is how an autostart entry is switched off. Such an entry stays in the
            // list as disabled, so that it can be switched on again.
            item.runAtLoad = !entry->hidden;
            item.isDisabled = entry->hidden;
            if (!entry->name.empty()) ownNames[item.id] = entry->name;
            items.push_back(std::move(item));
        }
    };
    // Has to come before the shared folders, because the first entry seen under a name is the one
    // that counts.
    addEntries(folders.userAutostart, StartupItem::Scope::userAgent);
    for (const auto& folder : folders.sharedAutostart) addEntries(folder, StartupItem::Scope::globalAgent);

    // Comes before the entries are chosen below, which may ask for leftovers only.
    for (auto& item : items) item.orphan = OrphanedItems::check(item.program, item.arguments, exists);

    // An entry starts its program once, at login: it is running while that program runs for this user. Only
    // the processes whose names may run one of the programs are read whole, and the lowest pid is named.
    std::vector<StartupItem*> entries;
    std::vector<std::string> programs;
    for (auto& item : items) {
        // Units are passed over here: their manager has already told whether they run.
        if (!item.isAutostartEntry() || !item.program || item.program->empty()) continue;
        if (leftoversOnly && !item.orphan) continue;
        entries.push_back(&item);
        programs.push_back(*item.program);
    }
    MayRunProgram names;
    if (sources.kept) {
        const auto targets = sources.kept->linkTargets(programs);
        for (std::size_t i = 0; i < programs.size(); ++i) names.add(programs[i], targets[i]);
    } else {
        for (const auto& program : programs) names.add(program, linkTarget(program));
    }
    if (sources.userProcesses && !entries.empty()) {
        const auto listed = sources.userProcesses(names);
        // In pid order without moving the processes themselves: each holds its command line.
        std::vector<std::pair<std::int32_t, ProcessWords>> byPid;
        if (listed) {
            byPid.reserve(listed->size());
            // ProcessWords only points into the records of `listed`, which stays alive to the end
            // of this block.
            for (const auto& process : *listed)
                byPid.emplace_back(process.pid, ProcessWords(process.executable, process.arguments));
        }
        // With the pids in rising order, the first match found below is the lowest one.
        std::sort(byPid.begin(), byPid.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Whose a process is is asked once, and only of one that runs a program.
        std::map<std::int32_t, bool> own;
        const auto isOwn = [&](std::int32_t pid) {
            // Without a way to ask, the processes listed are all taken as the user's own.
            if (!sources.ownProcess) return true;
            const auto [it, added] = own.try_emplace(pid, false);
            if (added) it->second = sources.ownProcess(pid);
            return it->second;
        };
        for (auto* item : entries) {
            const std::string_view program = *item->program;
            const bool bare = program.find('/') == std::string_view::npos;
            const auto it = std::find_if(byPid.begin(), byPid.end(), [&](const auto& p) {
                // The words are compared first, so the owner is looked up only for processes that
                // run a wanted program. The answer is remembered for entries that share a process.
                return p.second.runs(program, bare) && isOwn(p.first);
            });
            if (it == byPid.end()) continue;
            item->isRunning = true;
            item->pid = it->first;
        }
    }

    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.id);
    // Asked once for all paths together. The files it returns are marked isApple, which moves them
    // to the end of the list.
    const auto essential = sources.essentialFiles ? sources.essentialFiles(paths) : std::set<std::string>{};
    for (auto& item : items) {
        item.isApple = essential.contains(item.id);
        const auto own = ownNames.find(item.id);
        auto owner = ownerInfo(item.program, item.label, sources.apps, exists,
                               own != ownNames.end() ? own->second : std::string());
        item.ownerBundlePath = std::move(owner.path);
        item.ownerName = std::move(owner.name);
    }
    // Can only run now, as it orders by the owner names and marks set just above.
    sortItems(items);
    result.items = std::move(items);
    return result;
}

std::optional<std::string> setEnabled(bool enabled, const StartupItem& item, const StartupSources& sources) {
    // Shared units and entries affect other users or belong to packages, so they are refused here;
    // adminCommand offers a command for them instead.
    if (item.scope != StartupItem::Scope::userAgent || !item.plistPath)
        return std::string("Only your own startup applications and user services can be turned on or off.");
    if (item.isAutostartEntry()) {
        // An autostart entry is switched by rewriting its Hidden key. Only the next login is
        // affected; a program already running goes on.
        const auto text = readText(*item.plistPath);
        if (!text) return "Could not read " + *item.plistPath + ".";
        if (!platform::writeFileAtomically(*item.plistPath, platform::withHidden(*text, !enabled), 0644))
            return "Could not write " + *item.plistPath + ".";
        return std::nullopt;
    }
    if (!sources.user) return std::string("The service manager does not answer.");
    const std::string verb = enabled ? "enable" : "disable";
    if (const auto error = sources.user->setEnabled(item.label, enabled); !error.empty())
        return "systemctl --user " + verb + " -- " + item.label + " failed: " + error;
    // The change for later logins is already made, so this only brings the present state in line.
    // Just one failure is reported: an item that was running and could not be stopped. An error on
    // starting is not passed on.
    const auto error = sources.user->startOrStop(item.label, enabled);
    if (!enabled && !error.empty() && item.isRunning)
        return "It will not start at login any more, but it could not be stopped now: systemctl --user stop "
               "-- " +
               item.label + " failed: " + error;
    return std::nullopt;
}

// Only builds the text of a command and runs nothing. An empty text means there is none to offer
// for the item.
std::string adminCommand(const StartupItem& item, const platform::StartupFolders& folders) {
    if (!item.plistPath) return {};
    switch (item.scope) {
        case StartupItem::Scope::globalDaemon:
            // The "--" ends the options, so a unit name that begins with a dash is still read as a
            // name.
            return "sudo systemctl disable --now -- " + shellQuote(item.label);
        case StartupItem::Scope::globalAgent:
            // Masking in the user's manager blocks the shared unit for this user alone and leaves
            // its file untouched, so no sudo is needed.
            if (!item.isAutostartEntry()) return "systemctl --user mask --now -- " + shellQuote(item.label);
            if (folders.userAutostart.empty()) return {};
            // The user's copy with Hidden=true switches the shared entry off for this user.
            return "mkdir -p -- " + shellQuote(folders.userAutostart) +
                   " && sed '/^\\[Desktop Entry\\]/a Hidden=true' -- " + shellQuote(*item.plistPath) + " > " +
                   shellQuote(folders.userAutostart + "/" + lastComponent(*item.plistPath));
        // The user's own items need no command, as setEnabled switches them directly.
        case StartupItem::Scope::userAgent:
        case StartupItem::Scope::loginItem: return {};
    }
    return {};
}

}  // namespace StartupItemsScanner

namespace OrphanedItems {

// Reports a leftover only when a file can be shown to be missing: first the program, then, where
// an existing interpreter is the program, the script it is given. Doubtful cases give none.
std::optional<OrphanedItem> check(const std::optional<std::string>& program,
                                  const std::vector<std::string>& arguments,
                                  const std::function<bool(const std::string&)>& fileExists) {
    const auto& exists = fileExists ? fileExists : std::function<bool(const std::string&)>(defaultExists);
    if (!program || !judged(*program)) return std::nullopt;
    if (auto missing = missingPart(*program, exists)) return missing;
    static const std::set<std::string, std::less<>> kInterpreters{"sh",      "bash", "zsh",  "python",
                                                                  "python3", "perl", "ruby", "node"};
    if (!kInterpreters.contains(lastComponent(*program))) return std::nullopt;
    // After "-c" comes the command text itself, not a script file, so there is nothing to look for
    // on disk.
    if (std::find(arguments.begin(), arguments.end(), "-c") != arguments.end()) return std::nullopt;
    // Starts behind the program and skips options; the first other word is taken as the script and
    // the rest are its own arguments. For "/usr/bin/python3 -u /home/me/tool.py input" only
    // "/home/me/tool.py" is checked.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].starts_with("-")) continue;
        if (!judged(arguments[i])) return std::nullopt;
        return missingPart(arguments[i], exists);
    }
    return std::nullopt;
}

// Removal needs all of these: the user's own scope, a known missing program, a file below one of
// the user's two startup folders, and one of the three suffixes. trash asks this before it touches
// anything.
bool canRemove(const StartupItem& item, const platform::StartupFolders& folders) {
    if (item.scope != StartupItem::Scope::userAgent || !item.orphan || !item.plistPath) return false;
    const auto& path = *item.plistPath;
    const bool inFolder = underFolder(path, folders.userUnits) || underFolder(path, folders.userAutostart);
    return inFolder && (path.ends_with(".service") || path.ends_with(".timer") || path.ends_with(".desktop"));
}

std::optional<std::string> trash(const StartupItem& item, const StartupSources& sources) {
    if (!canRemove(item, sources.folders)) return std::string(kNotOwnItem);
    // The item may stem from an earlier scan, so the disk is asked again: a program reinstalled or
    // a drive mounted since then makes the item useful again.
    if (!check(item.program, item.arguments, sources.fileExists)) return std::string(kNoLongerOrphaned);
    const auto& path = *item.plistPath;
    if (auto refused = TrashGuard::current().refusal(path)) return refused;
    // canRemove has shown that the path lies in one of the two folders, so not being in the first
    // means being in the second.
    const auto base = underFolder(path, sources.folders.userUnits) ? sources.folders.userUnits
                                                                   : sources.folders.userAutostart;
    const auto outcome = platform::moveToTrash(base, path);
    if (!outcome.moved)
        return outcome.error.empty() ? std::string("Could not move it to the Trash.") : outcome.error;
    // Only after the file has moved is the unit stopped and the manager told to reread its files,
    // so a failed move leaves the service as it was. The results are not looked at, as the item is
    // already in the Trash. An autostart entry has no manager to tell.
    if (!item.isAutostartEntry() && sources.user) {
        sources.user->startOrStop(item.label, false);
        sources.user->reload();
    }
    return std::nullopt;
}

}  // namespace OrphanedItems

}  // namespace korvista
