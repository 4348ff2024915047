/*
 * Turns the text of systemd unit files and XDG autostart entries into plain structures, rewrites
 * the line that hides an entry, and lists the folders to search. Both parsers walk the text
 * through one group-aware key reader and break command lines with the same word splitter. They
 * take text, not paths, so reading and saving the files is left to the caller. The rest finds
 * which paths belong to high-priority dpkg packages: a process-wide cache compares a stamp of the
 * package database and runs dpkg-query only for paths it holds no answer for.
 */
#include "Platform/Startup/StartupFiles.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista::platform {
namespace {

// Calls `visit(key, value)` for each line of the group `group`.
template <typename Visit>
void forEachKey(std::string_view text, std::string_view group, Visit visit) {
    bool inGroup = false;
    for (const auto raw : text::lines(text)) {
        const auto line = text::trim(raw);
        // The empty test has to come first, as the character tests here and below need at least
        // one character.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            // The header must match whole, brackets included. A group that appears twice is
            // visited both times, because the flag is set anew at each header.
            inGroup = line == group;
            continue;
        }
        if (!inGroup) continue;
        // Only the first "=" splits the line, so "Exec=env A=1 prog" gives the key "Exec" and the
        // value "env A=1 prog".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        visit(text::trim(line.substr(0, eq)), text::trim(line.substr(eq + 1)));
    }
}

}  // namespace

// Walks the line once, with `quote` holding the open quote character, or 0 outside quotes. Quotes
// join what they touch: a"b c"d is the single word ab cd. A quote left open runs to the end of the
// line, and its text still becomes a word.
std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from `word` being empty, so that a pair of quotes with nothing between them still
    // counts as an (empty) word, while a run of blanks adds none.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // Needed after the move above, which leaves the string valid but with unspecified
            // content.
            word.clear();
            inWord = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

UnitFileInfo parseUnitFile(std::string_view text) {
    UnitFileInfo info;
    info.restart = "no";
    forEachKey(text, "[Service]", [&](std::string_view key, std::string_view value) {
        if (key == "ExecStart" && info.execStart.empty() && !value.empty()) {
            // Prefixes that change how systemd runs the line, not what it runs.
            while (!value.empty() && std::string_view("-@:+!").find(value.front()) != std::string_view::npos)
                value.remove_prefix(1);
            info.execStart = splitCommandLine(value);
            // "@" gives argv[0] separately: the program stays, its shown name goes.
            if (info.execStart.size() > 1 && text.find("ExecStart=@") != std::string_view::npos)
                info.execStart.erase(info.execStart.begin() + 1);
        } else if (key == "Restart") {
            info.restart = std::string(value);
        }
    });
    // A second pass, because the reader serves one group at a time; the order of [Unit] and
    // [Service] in the file therefore does not matter. A repeated Description= replaces the
    // earlier one.
    forEachKey(text, "[Unit]", [&](std::string_view key, std::string_view value) {
        if (key == "Description") info.description = std::string(value);
    });
    return info;
}

// A variable that is set but empty counts as not set, so the next one is tried. An empty result
// makes parseAutostartEntry take the plain Name=.
std::string messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
    return {};
}

std::optional<AutostartInfo> parseAutostartEntry(std::string_view text, std::string_view locale) {
    bool found = false;
    AutostartInfo info;
    for (const auto raw : text::lines(text))
        if (text::trim(raw) == "[Desktop Entry]") found = true;
    if (!found) return std::nullopt;
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part in the match.
    std::string_view modifier;
    // The modifier comes off before the encoding, since it stands behind it: cutting
    // "de_AT.UTF-8@euro" at the dot first would lose "@euro". Here it leaves "@euro" and
    // "de_AT.UTF-8", then "de_AT", with the language "de". The modifier keeps its "@".
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at);
        locale = locale.substr(0, at);
    }
    if (const auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
    const std::string_view language = locale.substr(0, locale.find('_'));
    std::vector<std::string> wanted;  // best first
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        // The comparisons with `language` keep a locale without a country from being listed twice:
        // "de" gives just "de", and "de@euro" gives "de@euro" and "de".
        if (!modifier.empty() && language != locale)
            wanted.push_back(std::string(locale) + std::string(modifier));
        if (language != locale) wanted.emplace_back(locale);
        if (!modifier.empty()) wanted.push_back(std::string(language) + std::string(modifier));
        wanted.emplace_back(language);
    }
    std::size_t best = wanted.size();  // the rank of the localised name taken so far
    forEachKey(text, "[Desktop Entry]", [&](std::string_view key, std::string_view value) {
        if (key.starts_with("Name[") && key.ends_with("]")) {
            // Drops the five characters of "Name[" and the closing bracket: "Name[de]" has 8
            // characters, so 2 are taken from position 5.
            const auto tag = key.substr(5, key.size() - 6);
            // Looks only at ranks better than the one held, so the order of lines does not matter.
            // With four wanted tags, Name[de] lowers `best` from 4 to 3 and a later Name[de_AT] to
            // 1; another Name[de] then changes nothing.
            for (std::size_t i = 0; i < best; ++i)
                if (wanted[i] == tag && !value.empty()) {
                    info.name = std::string(value);
                    best = i;
                }
        } else if (key == "Name") {
            // The plain name counts only while no localised one has been taken; one that comes
            // later overwrites it.
            if (best == wanted.size()) info.name = std::string(value);
        } else if (key == "Exec") {
            for (auto& word : splitCommandLine(value)) {
                if (word.size() == 2 && word[0] == '%') continue;  // a field code
                info.exec.push_back(std::move(word));
            }
        } else if (key == "Hidden") {
            info.hidden = value == "true";
        }
    });
    return info;
}

// Drops the Hidden= lines of the group and, when hiding, adds a single one at the group's end.
// Other lines are copied untrimmed, so their spacing, comments and order survive. Hidden= in other
// groups, such as an action's, is left alone. Without a [Desktop Entry] group nothing is added.
std::string withHidden(std::string_view text, bool hidden) {
    std::string out;
    bool inGroup = false;
    bool written = false;
    for (const auto raw : text::lines(text)) {
        const auto line = text::trim(raw);
        if (!line.empty() && line.front() == '[') {
            // The next header closes the group, so the line has to go in before that header is
            // copied; after it, the key would belong to the wrong group.
            if (inGroup && hidden && !written) {
                out += "Hidden=true\n";
                written = true;
            }
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup) {
            const auto eq = line.find('=');
            if (eq != std::string_view::npos && text::trim(line.substr(0, eq)) == "Hidden") continue;
        }
        out.append(raw);
        out += '\n';
    }
    // The group was the last in the text, so no header came to trigger the insertion above.
    if (inGroup && hidden && !written) out += "Hidden=true\n";
    return out;
}

StartupFolders startupFolders() {
    StartupFolders f;
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    // Without a configuration folder both user paths stay empty strings, which callers must
    // expect.
    if (config) {
        f.userUnits = (*config / "systemd/user").string();
        f.userAutostart = (*config / "autostart").string();
    }
    f.sharedUserUnits = {"/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"};
    f.systemUnits = {"/etc/systemd/system", "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
                     "/lib/systemd/system"};
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view list = dirs != nullptr && *dirs != 0 ? dirs : "/etc/xdg";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto dir = list.substr(0, colon);
        // Empty and relative entries are skipped: "/etc/xdg:conf::/opt/xdg" gives
        // /etc/xdg/autostart and /opt/xdg/autostart, in the order of the list.
        if (!dir.empty() && dir.front() == '/') f.sharedAutostart.push_back(std::string(dir) + "/autostart");
        // Has to leave here: npos + 1 wraps round to 0, so nothing would be removed and the loop
        // would not end.
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return f;
}

std::set<std::string> essentialPackageFiles(const std::vector<std::string>& paths) {
    // One cache for the whole process, built on the first call. The lambda supplies the default
    // root, since a stamp function takes no arguments.
    static EssentialFilesCache cache(queryEssentialPackageFiles, [] { return packageDatabaseStamp(); });
    return cache.essential(paths);
}

std::set<std::string> EssentialFilesCache::essential(const std::vector<std::string>& paths) {
    // Held across the lookup, so two callers never ask dpkg the same thing at once.
    std::lock_guard lock(mutex_);
    // Taken before the lookup: if the database changes while dpkg-query runs, the next call sees
    // another stamp and drops the answers stored here. On the first call `stampSeen_` is absent
    // and so differs from any stamp.
    auto stamp = stamp_();
    if (stampSeen_ != stamp) {
        known_.clear();
        stampSeen_ = std::move(stamp);
    }
    std::vector<std::string> unknown;
    for (const auto& p : paths)
        if (!known_.contains(p)) unknown.push_back(p);
    if (!unknown.empty())
        if (const auto found = lookup_(unknown))
            for (const auto& p : unknown) known_[p] = found->contains(p);
    std::set<std::string> out;
    for (const auto& p : paths)
        if (const auto it = known_.find(p); it != known_.end() && it->second) out.insert(p);
    return out;
}

std::string packageDatabaseStamp(const FsRoot& root) {
    std::string stamp;
    for (const char* part : {"/var/lib/dpkg/status", "/var/lib/dpkg/info", "/var/lib/dpkg/updates"}) {
        struct stat st {};
        if (::stat(root.path(part).c_str(), &st) != 0) {
            // A missing part gets its own mark, so the stamp also changes when it appears or goes
            // away.
            stamp += "-;";
            continue;
        }
        // The inode shows a file replaced by a rename even if size and time agree. The separators
        // keep neighbouring numbers apart: 12 and 3 must not read like 1 and 23.
        stamp += std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
                 std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ';';
    }
    return stamp;
}

// Works in two runs: the first maps paths to the packages owning them, the second reads those
// packages' priorities. No paths, or no dpkg-query on the system, gives an empty set rather than
// no answer, so the cache remembers it.
std::optional<std::set<std::string>> queryEssentialPackageFiles(const std::vector<std::string>& paths) {
    std::set<std::string> out;
    const auto dpkgQuery = resolveTool("/usr/bin/dpkg-query");
    if (paths.empty() || dpkgQuery.empty()) return out;
    // dpkg-query exits with 1 when some names are unknown to it, which is an answer too.
    const auto answered = [](const SpawnResult& r) {
        return r.started && !r.timedOut && !r.cancelled && (r.exitStatus == 0 || r.exitStatus == 1);
    };
    // dpkg knows a file by the path its package ships; merged /usr makes /lib and /usr/lib one folder.
    std::map<std::string, std::string> asked;  // the path dpkg is asked about -> the caller's path
    for (const auto& p : paths) {
        asked.emplace(p, p);
        if (p.starts_with("/usr/lib/"))
            asked.emplace(p.substr(4), p);
        else if (p.starts_with("/lib/"))
            asked.emplace("/usr" + p, p);
    }
    std::vector<std::string> argv{dpkgQuery, "-S", "--"};
    for (const auto& [query, original] : asked) argv.push_back(query);
    SpawnOptions options;
    options.timeoutSeconds = 20;
    const auto owners = spawn(argv, options);
    if (!answered(owners)) return std::nullopt;
    std::map<std::string, std::vector<std::string>> packagesOf;  // package -> the caller's paths
    for (const auto line : text::lines(owners.output)) {
        // Searches for colon and space, as a package name may carry an architecture: "libc6:amd64,
        // libc6:i386: /lib/x" splits before the path, not after the first "libc6".
        const auto sep = line.find(": ");
        if (sep == std::string_view::npos || line.starts_with("diversion ")) continue;
        const auto it = asked.find(std::string(line.substr(sep + 2)));
        if (it == asked.end()) continue;
        auto packages = line.substr(0, sep);
        while (!packages.empty()) {
            const auto comma = packages.find(',');
            auto name = text::trim(packages.substr(0, comma));
            // The architecture goes because ${Package} prints the bare name, which is looked up in
            // `packagesOf` below. Two architectures of one package then add the same path twice,
            // which the result set folds into one.
            if (const auto arch = name.find(':'); arch != std::string_view::npos) name = name.substr(0, arch);
            if (!name.empty()) packagesOf[std::string(name)].push_back(it->second);
            if (comma == std::string_view::npos) break;
            packages.remove_prefix(comma + 1);
        }
    }
    // Without names, dpkg-query -W would list every installed package.
    if (packagesOf.empty()) return out;
    std::vector<std::string> show{dpkgQuery, "-W", "-f", "${Package}\t${Priority}\n", "--"};
    for (const auto& [package, files] : packagesOf) show.push_back(package);
    const auto priorities = spawn(show, options);
    if (!answered(priorities)) return std::nullopt;
    for (const auto line : text::lines(priorities.output)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto priority = line.substr(tab + 1);
        if (priority != "required" && priority != "important") continue;
        const auto it = packagesOf.find(std::string(line.substr(0, tab)));
        if (it != packagesOf.end()) out.insert(it->second.begin(), it->second.end());
    }
    return out;
}

}  // namespace korvista::platform
