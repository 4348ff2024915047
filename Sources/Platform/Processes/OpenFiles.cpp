#include "Platform/Processes/OpenFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

std::string fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A link's target when it names a path: sockets, pipes and anonymous descriptors ("socket:[123]",
// "anon_inode:[eventfd]") do not.
std::optional<std::string> linkedPath(int dir, const char* name) {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
    // A target that fills the buffer may be cut short: a part of a path is no path.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/') return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

// The start of the file `name` of the open folder `dir`: up to `limit` bytes, and no more once `end` is read
// (only the first of a command line's arguments is wanted, and the kernel reads it from the process's
// memory).
std::optional<std::string> readSmall(int dir, const char* name, std::size_t limit, char end) {
    const FileDescriptor file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (std::memchr(buffer, end, static_cast<std::size_t>(n)) != nullptr) break;
    }
    return out;
}

// The names of the process whose /proc folder is open as `dir`: none for a kernel thread, which has no
// command line, or for a process that is gone. `comm`: its short name when already read.
std::vector<std::string> namesOf(int dir, const std::string* comm = nullptr) {
    std::vector<std::string> names;
    const auto cmdline = readSmall(dir, "cmdline", 1 << 16, '\0');
    if (!cmdline || cmdline->empty()) return names;
    if (comm) {
        addOnce(names, *comm);
    } else if (auto comm = readSmall(dir, "comm", 64, '\n')) {
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        addOnce(names, std::move(*comm));
    }
    if (const auto exe = linkedPath(dir, "exe")) addOnce(names, fileNameOf(*exe));
    addOnce(names, fileNameOf(std::string_view(cmdline->c_str())));
    return names;
}

bool atOrBelow(std::string_view path, std::string_view top) {
    return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// The whole file `name` of the open folder `dir`, however long (a browser's mappings run to hundreds of
// kilobytes), read into `buffer`, which keeps its size from one file to the next; nothing when it cannot be
// read.
std::optional<std::string_view> readGrowing(int dir, const char* name, std::vector<char>& buffer) {
    const FileDescriptor file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    if (buffer.size() < 65536) buffer.resize(65536);
    std::size_t used = 0;
    for (;;) {
        if (buffer.size() - used < 8192) buffer.resize(buffer.size() * 2);
        const ssize_t n = ::read(file.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return std::string_view(buffer.data(), used);
}

// A file or folder by what it is: its device and inode.
struct Node {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Node&, const Node&) = default;
};

struct NodeHash {
    std::size_t operator()(const Node& n) const {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(n.device) * 0x9E3779B97F4A7C15ULL) ^
                                          static_cast<std::uint64_t>(n.inode));
    }
};

// What is held, as a walk sees it: the path, and the node when it was looked at (none where only the path is
// known); `gone`: a file deleted meanwhile, whose path is its last.
struct Holding {
    std::string_view path;
    const Node* node = nullptr;
    bool gone = false;
};

// A "major:minor" device of "maps" (hexadecimal) or "mountinfo" (decimal).
std::optional<dev_t> deviceNumber(std::string_view text, int base) {
    const auto number = [base](std::string_view part) -> std::optional<unsigned> {
        if (part.empty() || part.size() > 8) return std::nullopt;
        unsigned out = 0;
        for (const char c : part) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (digit < 0 || digit >= base) return std::nullopt;
            out = out * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
        return out;
    };
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = number(text.substr(0, colon));
    const auto minor = number(text.substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return makedev(*major, *minor);
}

// Calls `see` with each file the process open as `dir` maps into its memory (each run of one file once),
// until it returns true. The path is the sixth field of a line of "maps", after the five fixed ones; the
// fourth and fifth are the file's device and inode. With `worth`, a file `worth` turns down by its node is
// passed over before its path is looked at.
template <typename See, typename Worth>
bool anyMapped(int dir, std::vector<char>& buffer, See&& see, Worth&& worth) {
    const auto whole = readGrowing(dir, "maps", buffer);
    if (!whole) return false;
    std::string_view text = *whole;
    std::string_view last;
    constexpr std::string_view kDeleted = " (deleted)";
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::size_t at = 0;
        std::size_t starts[5] = {};
        for (int field = 0; field < 5 && at < line.size(); ++field) {
            starts[field] = at;
            at = line.find(' ', at);
            if (at == std::string_view::npos) break;
            while (at < line.size() && line[at] == ' ') ++at;
        }
        if (at == std::string_view::npos || at >= line.size() || line[at] != '/') continue;
        std::string_view path = line.substr(at);
        const bool gone = path.ends_with(kDeleted);
        if (gone) path.remove_suffix(kDeleted.size());
        if (path == last) continue;
        last = path;
        std::optional<Node> node;
        const auto field = [&](int f) {
            const auto from = starts[f];
            return line.substr(from, line.find(' ', from) - from);
        };
        if (const auto device = deviceNumber(field(3), 16)) {
            const auto inode = text::integer<std::uint64_t>(field(4));
            if (inode) node = Node{*device, static_cast<ino_t>(*inode)};
        }
        if (node && !worth(*node)) continue;
        if (see(Holding{path, node ? &*node : nullptr, gone})) return true;
    }
    return false;
}

// The processes of /proc under `root`, lowest pid first, without the one that asks (when `root` is this
// machine's: a captured tree has no "self").
class ProcessList {
public:
    explicit ProcessList(const FsRoot& root)
        : proc_(::open(root.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!proc_) return;
        std::optional<std::int32_t> self;
        if (const auto link = linkedName(proc_.get(), "self")) self = text::integer<std::int32_t>(*link);
        forEachName(proc_.get(), [&](const char* name) {
            if (const auto pid = text::integer<std::int32_t>(name); pid && *pid > 0 && pid != self)
                pids_.push_back(*pid);
            return true;
        });
        std::sort(pids_.begin(), pids_.end());
    }

    // Calls `visit(pid, dir)` for each process still there, until it returns true; a process for which
    // `passOver(pid, proc)` (`proc`: the open /proc) is true first is passed over without its folder opened.
    template <typename Visit, typename PassOver>
    void forEach(Visit&& visit, PassOver&& passOver) const {
        for (const auto pid : pids_) {
            if (passOver(pid, proc_.get())) continue;
            const FileDescriptor dir(
                ::openat(proc_.get(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir) continue;  // gone since the listing
            if (visit(pid, dir.get())) return;
        }
    }
    template <typename Visit>
    void forEach(Visit&& visit) const {
        forEach(visit, [](std::int32_t, int) { return false; });
    }

private:
    static std::optional<std::string> linkedName(int dir, const char* name) {
        char buffer[64];
        const ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    FileDescriptor proc_;
    std::vector<std::int32_t> pids_;
};

// The places of a walk as the filesystem knows them, by device and inode, so that what a process holds is
// told by what it is, not by the path it was reached by: an object on a device no place lies on is passed
// over without its path being read, one found outside every place is not looked at again, and a file below
// a place reached by another path (a hard link, the folder mounted a second time elsewhere) is found by the
// inodes at and below the places, listed on first need. Off, every path compared as given, for a captured
// /proc (its links name another machine's paths), where a place cannot be looked at, and on filesystems whose
// mappings or subvolumes name other devices than their files do (overlay, btrfs).
class PlaceNodes {
public:
    PlaceNodes() = default;
    // `formsOf`: each place's paths (absolute, no trailing '/'), read under `root`.
    PlaceNodes(const std::vector<std::vector<std::string>>& formsOf, const FsRoot& root)
        : roots_(formsOf.size()) {
        if (!root.isSystem()) return;
        constexpr long kOverlay = 0x794c7630, kBtrfs = 0x9123683e;
        std::vector<std::string> tops;
        for (std::size_t i = 0; i < formsOf.size(); ++i)
            for (const auto& form : formsOf[i]) {
                struct stat st {};
                struct statfs fs {};
                if (::lstat(form.c_str(), &st) != 0 || ::statfs(form.c_str(), &fs) != 0) return;
                if (fs.f_type == kOverlay || fs.f_type == kBtrfs) return;
                devices_.push_back(st.st_dev);
                roots_[i].push_back({Node{st.st_dev, st.st_ino}, form, S_ISDIR(st.st_mode)});
                tops.push_back(form);
            }
        // The filesystems mounted at or below a place: their files lie below it too.
        const auto mounts = root.read("/proc/self/mountinfo");
        if (!mounts) return;
        std::string_view rest = *mounts;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            const auto fields = text::fields(line);
            const auto dash = std::find(fields.begin(), fields.end(), "-");
            if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) return;
            const auto point = unescaped(fields[4]);
            if (std::none_of(tops.begin(), tops.end(),
                             [&](const std::string& t) { return atOrBelowTop(point, t); }))
                continue;
            const auto device = deviceNumber(fields[2], 10);
            if (!device || dash[1] == "overlay" || dash[1] == "btrfs") return;
            devices_.push_back(*device);
        }
        on_ = !devices_.empty();
    }

    bool on() const { return on_; }

    // Whether the node may lie at or below a place and is not known to lie outside them all.
    bool worth(const Node& node) const {
        return std::find(devices_.begin(), devices_.end(), node.device) != devices_.end() &&
               !outside_.contains(node);
    }
    void noteOutside(const Node& node) {
        if (on_) outside_.insert(node);
    }

    // The places `node` lies at or below, by their inodes.
    const std::vector<std::size_t>* placesOf(const Node& node) {
        if (!on_) return nullptr;
        if (!listed_) list();
        const auto it = inside_.find(node);
        return it == inside_.end() ? nullptr : &it->second;
    }

private:
    struct Root {
        Node node;
        std::string path;
        bool folder = false;
    };

    static bool atOrBelowTop(std::string_view path, std::string_view top) {
        return path == top || top == "/" ||
               (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
    }

    // A mount point as mountinfo writes it: blanks, tabs, newlines and backslashes as octal escapes.
    static std::string unescaped(std::string_view text) {
        std::string out;
        const auto octal = [](char c) { return c >= '0' && c <= '7'; };
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
                octal(text[i + 3])) {
                out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                         (text[i + 3] - '0'));
                i += 3;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    void add(const Node& node, std::size_t place) {
        auto& list = inside_[node];
        if (list.empty() || list.back() != place) list.push_back(place);
    }

    // Every inode at and below each place, read once; a folder that cannot be read keeps its own to itself
    // (what lies in it is still found by its path).
    void list() {
        listed_ = true;
        for (std::size_t i = 0; i < roots_.size(); ++i)
            for (const auto& root : roots_[i]) {
                add(root.node, i);
                if (!root.folder) continue;
                const int dir = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (dir >= 0) listFolder(dir, root.node.device, i);
            }
    }

    // Takes `dir`.
    void listFolder(int dir, dev_t device, std::size_t place) {
        DIR* folder = ::fdopendir(dir);
        if (folder == nullptr) {
            ::close(dir);
            return;
        }
        while (const dirent* entry = ::readdir(folder)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            add(Node{device, static_cast<ino_t>(entry->d_ino)}, place);
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            const int child =
                ::openat(::dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            struct stat st {};
            if (::fstat(child, &st) != 0) {
                ::close(child);
                continue;
            }
            // A filesystem mounted here: its root is another node than the folder under it.
            add(Node{st.st_dev, st.st_ino}, place);
            listFolder(child, st.st_dev, place);
        }
        ::closedir(folder);
    }

    std::vector<std::vector<Root>> roots_;
    std::vector<dev_t> devices_;
    bool on_ = false;
    bool listed_ = false;
    std::unordered_map<Node, std::vector<std::size_t>, NodeHash> inside_;
    std::unordered_set<Node, NodeHash> outside_;
};

// Calls `held` with what the process open as `dir` holds (through a descriptor, as its working folder or as
// a mapped file) until it returns true; returns whether its descriptors could be read at all. Another user's
// descriptors and mappings cannot be read, nor those of a program of this user that forbids it. With
// `nodes` on, each is looked at by device and inode first, and its path read only when it may be at or below
// a place.
template <typename Held>
bool eachHeld(int dir, std::vector<char>& buffer, Held&& held, PlaceNodes* nodes = nullptr) {
    bool found = false;
    const bool byNode = nodes != nullptr && nodes->on();
    // The object behind the link `name` of `from`: its path, when worth reading, passed to `held`.
    const auto look = [&](int from, const char* name) {
        if (byNode) {
            struct stat st {};
            if (::fstatat(from, name, &st, 0) == 0) {
                const Node node{st.st_dev, st.st_ino};
                if (!nodes->worth(node)) return false;
                const auto target = linkedPath(from, name);
                return target && held(Holding{*target, &node, st.st_nlink == 0});
            }
        }
        const auto target = linkedPath(from, name);
        return target && held(Holding{*target});
    };
    const FileDescriptor fds(::openat(dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A process that is gone (or never had the folder) is no process that hides what it holds.
    const bool readable = fds || errno == ENOENT;
    if (fds)
        forEachName(fds.get(), [&](const char* fd) {
            found = look(fds.get(), fd);
            return !found;
        });
    if (found) return readable;
    if (look(dir, "cwd")) return readable;
    if (readable)
        anyMapped(dir, buffer, held, [&](const Node& node) { return !byNode || nodes->worth(node); });
    return readable;
}

// The first path the process open as `dir` holds for which `held` is true, and whether its descriptors could
// be read at all (as `eachHeld`).
template <typename Held>
std::pair<std::optional<std::string>, bool> heldPath(int dir, std::vector<char>& buffer, Held&& held) {
    std::optional<std::string> path;
    const bool readable = eachHeld(dir, buffer, [&](const Holding& h) {
        if (!held(h.path)) return false;
        path = std::string(h.path);
        return true;
    });
    return {path, readable};
}

}  // namespace

std::optional<RunningProgram> programUsing(const std::vector<std::string>& places,
                                           const std::function<bool(const std::string& name)>& named,
                                           const FsRoot& root) {
    const auto held = [&](std::string_view path) {
        return std::any_of(places.begin(), places.end(),
                           [&](const std::string& place) { return atOrBelow(path, place); });
    };
    std::optional<RunningProgram> out;
    std::vector<char> buffer;
    ProcessList(root).forEach([&](std::int32_t pid, int dir) {
        RunningProgram found;
        found.pid = pid;
        if (named) {
            found.names = namesOf(dir);
            if (found.names.empty()) return false;
            if (std::any_of(found.names.begin(), found.names.end(), named)) {
                out = std::move(found);
                return true;
            }
        }
        auto path = heldPath(dir, buffer, held).first;
        if (!path) return false;
        if (!named) found.names = namesOf(dir);
        if (found.names.empty()) return false;  // a kernel thread, or gone meanwhile
        found.openPaths = {std::move(*path)};
        out = std::move(found);
        return true;
    });
    return out;
}

namespace {

// Lets a map keyed by std::string be searched with a std::string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

namespace {

// What /proc/PID/stat and schedstat say of a process: enough to pass over kernel threads and to tell whether
// it has run since an earlier look.
struct Stamp {
    std::string comm;
    bool kernelThread = false;
    bool quietNow = false;  // asleep (or stopped) and alone in its process
    std::uint64_t start = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> runs;  // processor time and times run, when known
};

// "time on the processor (ns), time waiting for it, times given it" of the schedstat file `name` of `dir`:
// the first and the last; nothing where the kernel keeps no count (all 0), which tells nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> runsOf(int dir, const char* name) {
    const auto sched = readSmall(dir, name, 128, '\n');
    if (!sched) return std::nullopt;
    const auto parts = text::fields(text::trim(*sched));
    const auto ran = parts.size() == 3 ? text::integer<std::uint64_t>(parts[0]) : std::nullopt;
    const auto runs = parts.size() == 3 ? text::integer<std::uint64_t>(parts[2]) : std::nullopt;
    if (ran && runs && *ran > 0 && *runs > 0) return std::pair{*ran, *runs};
    return std::nullopt;
}

std::optional<Stamp> stampOf(int dir, bool withRuns) {
    const auto stat = readSmall(dir, "stat", 1024, '\n');
    if (!stat) return std::nullopt;
    // The name sits in parentheses and may hold anything, parentheses and blanks too: the fields follow the
    // last ')'.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stamp out;
    out.comm = stat->substr(open + 1, close - open - 1);
    const auto fields = text::fields(std::string_view(*stat).substr(close + 1));
    // From the state (field 3): the flags are field 9, the threads 20, the start 22.
    if (fields.size() < 20) return std::nullopt;
    constexpr std::uint64_t kKernelThread = 0x00200000;
    const auto flags = text::integer<std::uint64_t>(fields[6]);
    const auto threads = text::integer<std::uint64_t>(fields[17]);
    const auto start = text::integer<std::uint64_t>(fields[19]);
    if (!flags || !threads || !start) return std::nullopt;
    out.kernelThread = (*flags & kKernelThread) != 0;
    out.start = *start;
    out.quietNow = *threads == 1 && fields[0] != "R";
    if (withRuns && out.quietNow) out.runs = runsOf(dir, "schedstat");
    return out;
}

// Whether the process open as `dir` runs as this user (its real or effective id).
bool ofThisUser(int dir) {
    const auto status = readSmall(dir, "status", 4096, '\0');
    if (!status) return false;
    const auto uid = text::keyed(*status, "Uid");
    if (!uid) return false;
    const auto ids = text::fields(*uid);
    const auto me = static_cast<std::uint64_t>(::geteuid());
    for (std::size_t i = 0; i < ids.size() && i < 2; ++i)
        if (text::integer<std::uint64_t>(ids[i]) == me) return true;
    return false;
}

// The keys of a program's names and of each word in them ("korv-agent": "korvagent", "korv", "agent").
std::vector<std::string> nameKeys(const std::vector<std::string>& names,
                                  const std::function<std::string(const std::string&)>& keyOf) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& text) {
        auto key = keyOf(text);
        // A key of one or two signs says too little to tie anything to a program.
        if (key.size() >= 3) addOnce(out, std::move(key));
    };
    for (const auto& name : names) {
        add(name);
        std::string word;
        for (const char c : name + " ") {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80) {
                word += c;
            } else if (!word.empty()) {
                add(word);
                word.clear();
            }
        }
    }
    return out;
}

}  // namespace

PlaceUsers programsUsing(const std::vector<PlaceAsked>& places,
                         const std::function<std::string(const std::string&)>& keyOf, const FsRoot& root,
                         WalkMemory* memory) {
    PlaceUsers users;
    auto& out = users.found;
    out.resize(places.size());
    // Each path and each name key, with the places that have it.
    std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> byPath;
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    std::unordered_map<std::string, std::vector<std::size_t>> byWord;
    std::size_t open = 0;
    std::vector<std::vector<std::string>> formsOf(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        bool asked = false;
        for (auto path : places[i].paths) {
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            if (path.empty() || path.front() != '/') continue;
            auto& list = byPath[path];
            if (list.empty() || list.back() != i) {
                list.push_back(i);
                formsOf[i].push_back(path);
            }
            asked = true;
        }
        if (!places[i].nameKey.empty() && keyOf) {
            byName[places[i].nameKey].push_back(i);
            for (const auto& key : places[i].nameWords) {
                auto& list = byWord[key];
                if (list.empty() || list.back() != i) list.push_back(i);
            }
            auto& list = byWord[places[i].nameKey];
            if (list.empty() || list.back() != i) list.push_back(i);
            asked = true;
        }
        if (asked) ++open;
    }
    if (open == 0) return users;
    PlaceNodes nodes(formsOf, root);
    // The places a path lies at or below: the path itself and each folder above it, looked up by name.
    const auto placesHolding = [&](std::string_view path, auto&& each) {
        for (;;) {
            if (const auto it = byPath.find(path); it != byPath.end())
                for (const auto i : it->second) each(i);
            const auto slash = path.rfind('/');
            if (slash == std::string_view::npos || slash == 0) return;
            path = path.substr(0, slash);
        }
    };
    const auto settle = [&](std::size_t i, const RunningProgram& program) {
        if (out[i]) return;
        out[i] = program;
        --open;
    };
    std::vector<char> buffer;
    WalkMemory before;
    if (memory) before = std::move(*memory);
    WalkMemory after;
    after.named = before.named;
    const auto earlier = [&](std::int32_t pid) -> const WalkMemory::Quiet* {
        const auto it =
            std::lower_bound(before.quiet.begin(), before.quiet.end(), pid,
                             [](const WalkMemory::Quiet& q, std::int32_t p) { return q.pid < p; });
        return it != before.quiet.end() && it->pid == pid ? &*it : nullptr;
    };
    // A process an earlier walk found quiet, whose processor time and count of runs have not moved: it has
    // not run since, so it holds what it held then. Told by its schedstat alone, read without opening its
    // folder (a new process under its pid has run for times of its own).
    const auto stillQuiet = [&](std::int32_t pid, int proc) {
        const WalkMemory::Quiet* seen = memory ? earlier(pid) : nullptr;
        if (!seen) return false;
        if (!byName.empty() && !std::binary_search(before.named.begin(), before.named.end(), pid))
            return false;
        const auto runs = runsOf(proc, (std::to_string(pid) + "/schedstat").c_str());
        if (!runs || runs->first != seen->ranFor || runs->second != seen->runs) return false;
        after.quiet.push_back(*seen);
        return true;
    };
    ProcessList(root).forEach(
        [&](std::int32_t pid, int dir) {
            const WalkMemory::Quiet* seen = memory ? earlier(pid) : nullptr;
            const auto stamp = stampOf(dir, memory != nullptr);
            if (stamp && stamp->kernelThread) return false;
            const bool newcomer = !std::binary_search(before.named.begin(), before.named.end(), pid);
            if (seen && (byName.empty() || !newcomer) && stamp && stamp->runs &&
                stamp->start == seen->start && stamp->runs->first == seen->ranFor &&
                stamp->runs->second == seen->runs) {
                // It has not run since it was seen holding nothing asked then.
                after.quiet.push_back(*seen);
                return false;
            }
            RunningProgram program;
            program.pid = pid;
            std::optional<std::vector<std::string>> names;
            const auto namesNow = [&]() -> const std::vector<std::string>& {
                if (!names) names = namesOf(dir, stamp ? &stamp->comm : nullptr);
                return *names;
            };
            if (!byName.empty() && newcomer) {
                if (memory) after.named.push_back(pid);
                program.names = namesNow();
                for (const auto& name : program.names)
                    if (const auto it = byName.find(keyOf(name)); it != byName.end())
                        for (const auto i : it->second) settle(i, program);
            }
            // Every path it holds, for every place still open: one pass over its descriptors, working folder
            // and mappings.
            std::vector<std::pair<std::size_t, std::string>> holds;
            const auto note = [&](const Holding& h) {
                bool within = false;
                const auto hold = [&](std::size_t i) {
                    within = true;
                    if (!out[i]) holds.emplace_back(i, std::string(h.path));
                };
                placesHolding(h.path, hold);
                if (!within && h.node != nullptr) {
                    // Reached by another path: a hard link, or the place mounted elsewhere too.
                    if (const auto* in = nodes.placesOf(*h.node))
                        for (const auto i : *in) hold(i);
                    // A file deleted meanwhile may have had another name below a place: it is looked at
                    // again.
                    if (!within && !h.gone) nodes.noteOutside(*h.node);
                }
                return false;
            };
            bool readable = true;
            if (open > 0) readable = eachHeld(dir, buffer, note, &nodes);
            if (!holds.empty() && !namesNow().empty()) {
                program.names = namesNow();
                for (auto& [i, path] : holds) {
                    if (out[i]) continue;
                    RunningProgram found = program;
                    found.openPaths = {std::move(path)};
                    settle(i, found);
                }
            }
            if (!readable) {
                // What it holds is hidden from this user: a program of this user may still hold a place made
                // for it, and is said not to have been checked.
                if (!namesNow().empty() && ofThisUser(dir)) {
                    program.names = namesNow();
                    program.checked = false;
                    users.unchecked.push_back(program);
                    if (newcomer && keyOf)
                        for (const auto& key : nameKeys(program.names, keyOf))
                            if (const auto it = byWord.find(key); it != byWord.end())
                                for (const auto i : it->second) settle(i, program);
                }
            } else if (memory && open > 0 && holds.empty() && stamp && stamp->runs) {
                after.quiet.push_back({pid, stamp->start, stamp->runs->second, stamp->runs->first});
            }
            return open == 0;
        },
        stillQuiet);
    if (memory) {
        std::sort(after.named.begin(), after.named.end());
        after.named.erase(std::unique(after.named.begin(), after.named.end()), after.named.end());
        *memory = std::move(after);
    }
    return users;
}

}  // namespace korvista::platform
