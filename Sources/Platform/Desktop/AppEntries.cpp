/*
 * Reads desktop entries from the data folders and finds the one that belongs to a desktop id or an
 * executable. refresh() compares folder times and calls load() when they differ; load() parses the
 * files, derives ids from their paths, resolves programs to real paths and fills the two indexes
 * that byId() and byExecutable() search. The lookups load on first use, and after that the caller
 * has to call refresh() to see changes. Separate helpers turn a cgroup path into candidate desktop
 * ids, innermost unit first, and tell user sessions from system services.
 */
#include "Platform/Desktop/AppEntries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

// Where a bare program name of Exec= is looked for, in the usual search order.
constexpr std::array kProgramFolders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",        "/usr/bin",
                                     "/sbin",           "/bin",           "/usr/local/games", "/usr/games"};

// Programs that run other programs: an entry that starts one of them says nothing about which app a process
// of that program belongs to.
constexpr std::array kLaunchers{"sh",  "bash",     "dash", "zsh",    "fish", "csh",    "tcsh",  "ksh",
                                "env", "flatpak",  "snap", "gio",    "sudo", "pkexec", "java",  "node",
                                "gjs", "xdg-open", "mono", "nodejs", "exec", "nohup",  "setsid"};
// Matched against the start of a name, so versioned interpreters such as python3.12 or perl5 are
// caught too.
constexpr std::array kLauncherPrefixes{"python", "perl", "ruby", "wine", "electron", "lua", "php"};

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isLauncher(std::string_view name) {
    if (std::find(kLaunchers.begin(), kLaunchers.end(), name) != kLaunchers.end()) return true;
    return std::any_of(kLauncherPrefixes.begin(), kLauncherPrefixes.end(),
                       [&](std::string_view p) { return name.starts_with(p); });
}

// The value escapes of a desktop file: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps both characters, so a \" in an Exec= value survives this
            // pass and reaches execWords, which gives it its meaning inside quotes.
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

// The words of an Exec= value: blanks separate, double quotes group, and inside quotes a backslash keeps
// the next character.
std::vector<std::string> execWords(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // This applies inside quotes alone; outside them a backslash falls to the last branch
            // and is an ordinary character.
            if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            // Opening a quote starts a word even if nothing follows, so "" yields an empty word
            // instead of vanishing. A quote in the middle of a word just continues it: a"b c"d is
            // one word.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Delivers a last word that no blank ended, including one whose closing quote is absent.
    if (inWord) words.push_back(std::move(word));
    return words;
}

bool isAssignment(std::string_view word) {
    const auto eq = word.find('=');
    // A word that begins with '=' has no variable name and is not an assignment.
    if (eq == std::string_view::npos || eq == 0) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Gives the folder's modification time in nanoseconds, or -1 when it is absent or not a folder.
// Since -1 is a stamp like the others, a folder that appears later differs from its recorded value
// and triggers a reload.
std::int64_t modificationStamp(const FsRoot& root, const std::string& folder) {
    struct stat st {};
    if (::stat(root.path(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool isFolder(const FsRoot& root, const std::string& path) {
    struct stat st {};
    return ::stat(root.path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Undoes the \xNN escapes of systemd unit names and appends to `out`: my\x2dapp becomes my-app.
// Both hex digits must be valid, otherwise the backslash is copied and the rest follows as plain
// text.
void unescapeUnitInto(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 3 is the place of the second hex digit, so a sequence cut short by the end of the
        // text is not decoded.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const auto hex = text.substr(i + 2, 2);
            unsigned value = 0;
            bool ok = true;
            for (const char h : hex) {
                value <<= 4;
                if (h >= '0' && h <= '9')
                    value |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f')
                    value |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F')
                    value |= static_cast<unsigned>(h - 'A' + 10);
                else
                    ok = false;
            }
            if (ok) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
}

std::string unescapeUnit(std::string_view text) {
    std::string out;
    unescapeUnitInto(text, out);
    return out;
}

}  // namespace

bool isLauncherProgram(std::string_view name) {
    return isLauncher(name);
}

// Makes one pass over the lines and keeps what the [Desktop Entry] group says. When a key is
// repeated the later line wins, except that an empty Icon= or Exec= does not erase an earlier
// value. A translated key such as Name[de] matches none of the comparisons and is ignored. `path`,
// `id` and `executable` are left for load() to fill in.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false, isApplication = false, hidden = false, hasName = false;
    for (const auto rawLine : text::lines(text)) {
        const auto line = text::trim(rawLine);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Other groups, such as [Desktop Action new-window], carry their own Name= and Exec=,
            // which must not overwrite the entry's.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = text::trim(line.substr(0, eq));
        // The split is at the first '=', so an Exec= value may hold further ones. Value escapes
        // are undone here, before execWords looks at the quoting; the reverse order would read the
        // quotes of the raw text.
        const auto value = unescapeValue(text::trim(line.substr(eq + 1)));
        if (key == "Type") {
            isApplication = value == "Application";
        } else if (key == "Name") {
            entry.name = value;
            hasName = !value.empty();
        } else if (key == "Icon") {
            if (!value.empty()) entry.icon = value;
        } else if (key == "Exec") {
            if (!value.empty()) entry.exec = value;
        } else if (key == "Terminal") {
            entry.terminal = value == "true";
        } else if (key == "NoDisplay") {
            entry.noDisplay = value == "true";
        } else if (key == "Hidden") {
            hidden = value == "true";
        }
    }
    // Hidden and non-application files give the same answer as nameless ones; load() turns it into
    // a mask on the id. NoDisplay is different: such an entry is kept and merely ranks lower in
    // load().
    if (!isApplication || !hasName || hidden) return std::nullopt;
    if (entry.exec) entry.program = execProgram(*entry.exec);
    return entry;
}

// Finds the word of an Exec= value that names the real program, looking past a leading env with
// its options and past variable assignments. For env -u LANG MODE=1 /usr/bin/app %U, the index
// moves from -u past LANG to MODE=1 and stops at /usr/bin/app. The result is empty when no such
// word is left.
std::string execProgram(std::string_view exec) {
    const auto words = execWords(exec);
    std::size_t i = 0;
    if (i < words.size() && baseName(words[i]) == "env") {
        ++i;
        while (i < words.size() && (isAssignment(words[i]) || words[i].starts_with("-"))) {
            // "-u NAME" and "-C DIR" take the next word as their value.
            if ((words[i] == "-u" || words[i] == "--unset" || words[i] == "-C" || words[i] == "--chdir") &&
                i + 1 < words.size())
                ++i;
            ++i;
        }
    }
    while (i < words.size() && isAssignment(words[i])) ++i;
    return i < words.size() ? words[i] : std::string();
}

std::vector<std::string> xdgDataFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one and falls through to HOME. This folder
    // goes in first, which gives the user's own entries precedence in load().
    if (dataHome && dataHome[0] == '/') {
        folders.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset and gets the default pair of folders.
    std::string_view dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        // Relative entries are invalid by the XDG rules and ignored.
        if (!dir.empty() && dir.front() == '/') {
            // Trailing slashes are cut so that /usr/share/ and /usr/share are recognised as one
            // folder; the size test keeps a lone "/" intact.
            std::string d(dir);
            while (d.size() > 1 && d.back() == '/') d.pop_back();
            // The first mention keeps its place, because the order of the list decides which file
            // wins for an id.
            if (std::find(folders.begin(), folders.end(), d) == folders.end())
                folders.push_back(std::move(d));
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return folders;
}

// Lists the desktop ids that the unit names in a cgroup path could stand for. A unit name does not
// say where its launcher word ends or whether a random word follows, so several spellings are
// offered and the caller has to try them in order. Units that start with neither "snap." nor
// "app-" contribute nothing.
std::vector<std::string> scopeDesktopIds(std::string_view cgroupPath) {
    std::vector<std::string> ids;
    const auto add = [&](std::string id) {
        // The first position of an id is kept, so a repeat from an outer unit does not change its
        // rank.
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    };
    // The innermost unit speaks first: a terminal's tab scope sits inside the terminal app's slice.
    std::vector<std::string_view> units;
    for (std::string_view rest = cgroupPath; !rest.empty();) {
        const auto slash = rest.find('/');
        if (const auto part = rest.substr(0, slash); !part.empty()) units.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        std::string_view unit = *it;
        bool isScope = false;
        for (const std::string_view suffix : {".scope", ".service", ".slice"}) {
            if (unit.ends_with(suffix)) {
                // The kind of unit is remembered before the suffix goes, since the snap branch
                // needs it.
                isScope = suffix == ".scope";
                unit.remove_suffix(suffix.size());
                break;
            }
        }
        if (unit.starts_with("snap.")) {
            // snap.<snap>.<app>[-<random>]
            unit.remove_prefix(5);
            const auto dot = unit.find('.');
            if (dot == std::string_view::npos) continue;
            const auto snap = unit.substr(0, dot);
            auto app = unit.substr(dot + 1);
            // A scope carries the random tail, a service does not: snap.firefox.firefox-1234.scope
            // gives firefox_firefox, while a dash in a service's app name stays.
            if (isScope) {
                if (const auto dash = app.rfind('-'); dash != std::string_view::npos)
                    app = app.substr(0, dash);
            }
            add(unescapeUnit(snap) + "_" + unescapeUnit(app));
            continue;
        }
        if (!unit.starts_with("app-")) continue;
        unit.remove_prefix(4);
        if (const auto at = unit.find('@'); at != std::string_view::npos) unit = unit.substr(0, at);
        std::vector<std::string_view> words;
        for (std::string_view rest = unit; !rest.empty();) {
            const auto dash = rest.find('-');
            // The split comes before unescaping, so a dash written as \x2d inside a name does not
            // separate words.
            words.push_back(rest.substr(0, dash));
            if (dash == std::string_view::npos) break;
            rest.remove_prefix(dash + 1);
        }
        // With or without a launcher word in front, with or without a random word at the end; longest
        // first.
        for (std::size_t first = 0; first < std::min<std::size_t>(2, words.size()); ++first) {
            for (std::size_t end = words.size(); end > first; --end) {
                std::string id;
                for (std::size_t w = first; w < end; ++w) {
                    if (w > first) id += '-';
                    unescapeUnitInto(words[w], id);
                }
                // A D-Bus activated app: "dbus-:1.2-org.gnome.Nautilus" names the bus name last.
                if (id.starts_with("dbus-:")) {
                    // The search starts at 6, the length of "dbus-:", to find the dash after the
                    // connection number. A shorter candidate that ends before that dash is added
                    // unchanged.
                    if (const auto dash = id.find('-', 6); dash != std::string::npos)
                        id = id.substr(dash + 1);
                }
                add(std::move(id));
            }
        }
    }
    return ids;
}

namespace {

// The components of a cgroup path, the empty ones left out.
std::vector<std::string_view> cgroupComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (const auto part = path.substr(0, slash); !part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool isSessionUnit(std::string_view unit) {
    return unit == "user.slice" || (unit.starts_with("session-") && unit.ends_with(".scope")) ||
           (unit.starts_with("user@") && unit.ends_with(".service"));
}

}  // namespace

bool isUserSessionCgroup(std::string_view cgroupPath) {
    const auto parts = cgroupComponents(cgroupPath);
    return std::any_of(parts.begin(), parts.end(), isSessionUnit);
}

bool isSystemCgroup(std::string_view cgroupPath) {
    if (isUserSessionCgroup(cgroupPath)) return false;
    const auto parts = cgroupComponents(cgroupPath);
    // The root cgroup "/" has no components and counts as neither session nor system.
    if (parts.empty()) return false;
    const auto top = parts.front();
    if (top == "system.slice" || top == "init.scope" || top == "machine.slice") return true;
    // Another service's unit outside the users' slice (a service started into a slice of its own).
    return std::any_of(parts.begin(), parts.end(),
                       [](std::string_view unit) { return unit.ends_with(".service"); });
}

// Follows symbolic links one component at a time. `rest` holds the components still to visit and
// `done` the path resolved so far. If /bin links to usr/bin, then /bin/tool starts as bin, tool;
// the link puts usr, bin in front of tool, and the walk ends at /usr/bin/tool. Links are read
// through `root`, so an absolute target is looked up under that root as well. A path that is empty
// or relative comes back unchanged.
std::string resolvedPath(const FsRoot& root, std::string_view path) {
    if (path.empty() || path.front() != '/') return std::string(path);
    std::deque<std::string> rest;
    const auto push = [&](std::string_view p, bool front) {
        std::vector<std::string> parts;
        for (std::string_view r = p; !r.empty();) {
            const auto slash = r.find('/');
            if (const auto part = r.substr(0, slash); !part.empty()) parts.emplace_back(part);
            if (slash == std::string_view::npos) break;
            r.remove_prefix(slash + 1);
        }
        if (front) {
            // A link's target goes before the components that are still waiting, since they are
            // relative to where it leads.
            rest.insert(rest.begin(), parts.begin(), parts.end());
        } else {
            rest.insert(rest.end(), parts.begin(), parts.end());
        }
    };
    push(path, false);
    std::string done;
    int links = 0;
    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // At the top `done` is empty and has no slash, so ".." stays at the root.
            if (const auto slash = done.rfind('/'); slash != std::string::npos) done.resize(slash);
            continue;
        }
        const std::string candidate = done + "/" + part;
        // After 40 links a further one is taken as a plain name, which lets the loop end on links
        // that point at each other.
        if (links < 40) {
            if (const auto target = root.readLink(candidate); target && !target->empty()) {
                ++links;
                // An absolute target starts over from the root; a relative one continues from the
                // folder that holds the link, which is what `done` still names.
                if (target->front() == '/') done.clear();
                push(*target, true);
                continue;
            }
        }
        // Existence is not checked, so a path with absent components still gets a result.
        done = candidate;
    }
    return done.empty() ? "/" : done;
}

AppEntries::AppEntries() : AppEntries(FsRoot::system(), xdgDataFolders()) {}

// The order of `dataFolders` is their precedence.
AppEntries::AppEntries(FsRoot root, std::vector<std::string> dataFolders)
    : root_(std::move(root)), folders_(std::move(dataFolders)) {}

// Walks the applications folder of each data folder with an explicit stack and records a stamp for
// each folder met. An absent applications folder is recorded too, with -1, so that refresh()
// notices when it is created.
std::vector<std::pair<std::string, std::int64_t>> AppEntries::folderStamps() const {
    std::vector<std::pair<std::string, std::int64_t>> stamps;
    for (const auto& folder : folders_) {
        std::vector<std::string> pending{folder + "/applications"};
        while (!pending.empty()) {
            auto dir = std::move(pending.back());
            pending.pop_back();
            const auto stamp = modificationStamp(root_, dir);
            if (stamp >= 0) {
                for (const auto& name : root_.list(dir)) {
                    // The name is tested first, which spares a stat call for each .desktop file.
                    // load() uses the same rule, so both walk the same folders.
                    if (!name.ends_with(".desktop") && isFolder(root_, dir + "/" + name))
                        pending.push_back(dir + "/" + name);
                }
            }
            // `dir` is moved away here, after its last use in the listing above.
            stamps.emplace_back(std::move(dir), stamp);
        }
    }
    return stamps;
}

void AppEntries::refresh() {
    // One look at each folder seen last time tells whether anything in the tree was added, removed or
    // renamed (a new or removed subfolder changes its parent's time too); only then is it listed again.
    if (loaded_ && std::all_of(stamps_.begin(), stamps_.end(), [&](const auto& folder) {
            return modificationStamp(root_, folder.first) == folder.second;
        }))
        return;
    auto stamps = folderStamps();
    if (loaded_ && stamps == stamps_) return;
    // These stamps were taken before load() reads the files, so a folder that changes during the
    // load shows a different time at the next refresh().
    stamps_ = std::move(stamps);
    load();
}

// Rebuilds the entries and both indexes from nothing. The maps store positions in entries_ instead
// of pointers, because the vector moves its elements as it grows.
void AppEntries::load() {
    loaded_ = true;
    // Pointers handed out earlier by byId() and byExecutable() end here; callers must not keep
    // them across a refresh().
    entries_.clear();
    byId_.clear();
    byExecutable_.clear();
    for (const auto& folder : folders_) {
        const std::string base = folder + "/applications";
        // The empty string stands for the applications folder itself; subfolders are stored
        // relative to it because the id is built from the relative path.
        std::vector<std::string> pending{""};
        while (!pending.empty()) {
            const auto relative = std::move(pending.back());
            pending.pop_back();
            const auto dir = relative.empty() ? base : base + "/" + relative;
            for (const auto& name : root_.list(dir)) {
                const auto rel = relative.empty() ? name : relative + "/" + name;
                if (!name.ends_with(".desktop")) {
                    if (isFolder(root_, dir + "/" + name)) pending.push_back(rel);
                    continue;
                }
                // 8 is the length of ".desktop". With the slashes replaced, kde/viewer.desktop
                // gets the id kde-viewer.
                std::string id = rel.substr(0, rel.size() - 8);
                std::replace(id.begin(), id.end(), '/', '-');
                // An earlier folder takes precedence for the same desktop id.
                if (byId_.count(id)) continue;
                const auto text = root_.read(dir + "/" + name, 1 << 20);
                // An unreadable file leaves its id free, so a later folder can still supply it.
                if (!text) continue;
                auto entry = parseDesktopEntry(*text);
                if (!entry) {
                    // A hidden or non-application entry still masks the same id in later folders.
                    byId_.emplace(id, SIZE_MAX);
                    continue;
                }
                entry->path = dir + "/" + name;
                entry->id = id;
                if (!entry->program.empty()) {
                    // An absolute program is resolved as written, and a bare name is searched for
                    // in kProgramFolders, where the first hit wins. A relative path containing a
                    // slash fits neither case and leaves `executable` empty.
                    if (entry->program.front() == '/') {
                        entry->executable = resolvedPath(root_, entry->program);
                    } else if (entry->program.find('/') == std::string::npos) {
                        for (const std::string_view f : kProgramFolders) {
                            const auto candidate = std::string(f) + "/" + entry->program;
                            if (root_.exists(candidate)) {
                                // Resolving links brings different spellings to one key: where
                                // /bin links to usr/bin, a program found in either folder is
                                // stored under /usr/bin.
                                entry->executable = resolvedPath(root_, candidate);
                                break;
                            }
                        }
                    }
                }
                // The size before push_back is the position the entry is about to take, so these
                // two lines must stay in this order.
                byId_.emplace(id, entries_.size());
                entries_.push_back(std::move(*entry));
            }
        }
    }
    // Executables: entries shown in menus before hidden ones, then by desktop id, so the choice between two
    // entries of one program is stable.
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries_[a].noDisplay != entries_[b].noDisplay) return !entries_[a].noDisplay;
        return entries_[a].id < entries_[b].id;
    });
    for (const auto i : order) {
        const auto& e = entries_[i];
        // Entries without a known executable, and those that run in a terminal, get no executable
        // key; byId() still finds them.
        if (e.executable.empty() || e.terminal) continue;
        // Both names are tested because a link can hide a launcher: a program called viewer that
        // resolves to python3 is rejected by its resolved name.
        if (isLauncher(baseName(e.program)) || isLauncher(baseName(e.executable))) continue;
        // emplace does not replace an existing key, so the first entry in the sorted order keeps
        // the executable.
        byExecutable_.emplace(e.executable, i);
    }
}

const std::vector<DesktopEntry>& AppEntries::all() {
    if (!loaded_) refresh();
    return entries_;
}

const DesktopEntry* AppEntries::byId(std::string_view id) {
    if (!loaded_) refresh();
    const auto it = byId_.find(id);
    // SIZE_MAX marks an id masked by a hidden or unusable entry. It must be ruled out before
    // indexing, and the caller sees it as not found.
    return it == byId_.end() || it->second == SIZE_MAX ? nullptr : &entries_[it->second];
}

const DesktopEntry* AppEntries::byExecutable(std::string_view executable) {
    if (!loaded_) refresh();
    // The comparison is exact and the keys are resolved paths, so a path that goes through a
    // symbolic link finds nothing.
    const auto it = byExecutable_.find(executable);
    return it == byExecutable_.end() ? nullptr : &entries_[it->second];
}

}  // namespace korvista::platform
