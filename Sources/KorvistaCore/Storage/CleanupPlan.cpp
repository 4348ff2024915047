/*
 * Collects what can be cleaned up from three sources (system data groups, app storage and single
 * files), merges overlapping offers and moves the chosen ones to the Trash. The `entries`
 * overloads give a common entry type, `merge` drops entries whose paths others already cover, and
 * `defaultSelection` picks what is ticked at first. `verdicts` and `trash` both go through
 * `survey`, so the list and the move judge a place by the same rules. `trash` looks for users of a
 * place before the move and again after it, and puts back what was opened in between.
 */
#include "KorvistaCore/Storage/CleanupPlan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Desktop/Trash.hpp"

namespace korvista {
namespace fs = std::filesystem;
namespace listing = platform::listing;

std::string_view toString(CleanupSection section) {
    return record::textOf(kCleanupSectionNames, section);
}

std::string_view title(CleanupSection section) {
    switch (section) {
        case CleanupSection::caches: return "Caches";
        case CleanupSection::developer: return "Developer data";
        case CleanupSection::logs: return "Logs";
        case CleanupSection::largeOld: return "Large and old files";
        case CleanupSection::appCaches: return "App caches";
    }
    return {};
}

std::string_view systemImage(CleanupSection section) {
    switch (section) {
        case CleanupSection::caches: return "internaldrive";
        case CleanupSection::developer: return "hammer";
        case CleanupSection::logs: return "doc.text";
        case CleanupSection::largeOld: return "doc.badge.clock";
        case CleanupSection::appCaches: return "app.dashed";
    }
    return {};
}

namespace CleanupPlan {

namespace {

// The path with symbolic links resolved as far as it exists.
std::string resolved(const fs::path& path) {
    if (const auto real = platform::realPath(path)) return real->string();
    return standardizedPath(path).string();
}

bool inSandbox(const fs::path& url, const HomeFolders& home) {
    // A path that has no form relative to the home folder counts as outside the sandboxes.
    const auto rel = home.relative(standardizedPath(url).string());
    return rel && home.isInSandbox(*rel);
}

// A standardized path without trailing slashes, for comparing entries.
std::string normalized(const fs::path& url) {
    std::string p = standardizedPath(url).string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A name reduced to its lower-case letters and digits, so "Openbox", "openbox" and "open-box" meet.
std::string nameKey(std::string_view name) {
    // Only ASCII letters are folded to lower case. Bytes from 0x80 up are kept as they are, so a
    // name in another script still gets a key, while "c++" shrinks to "c".
    std::string out;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80)
            out += c;
    }
    return out;
}

}  // namespace

CleanupSection section(std::string_view groupID) {
    if (groupID == "developer") return CleanupSection::developer;
    if (groupID == "logs") return CleanupSection::logs;
    if (groupID == "backups") return CleanupSection::largeOld;
    // Any other group falls into the caches section, so a new group identifier needs a line above
    // if it belongs elsewhere.
    return CleanupSection::caches;
}

std::vector<CleanupEntry> entries(const std::vector<SystemDataBreakdown::Group>& groups) {
    const HomeFolders home = HomeFolders::current();
    std::vector<CleanupEntry> out;
    for (const auto& group : groups) {
        const CleanupSection s = section(group.id);
        for (const auto& i : group.items) {
            if (i.safety == Safety::managedByMacOS || i.bytes == 0 || i.urls.empty()) continue;
            // Nothing inside an app's sandbox is offered; one such place rules out the whole item.
            if (std::any_of(i.urls.begin(), i.urls.end(),
                            [&](const fs::path& u) { return inSandbox(u, home); }))
                continue;
            ReclaimableItem item = i;
            // The prefixes "sys:", "app:" and "file:" keep identifiers from the three sources
            // apart. Selections and the outcome of a move are sets of these identifiers, so a
            // clash would tie two entries together.
            item.id = "sys:" + i.id;
            out.push_back(CleanupEntry{std::move(item), s, std::nullopt});
        }
    }
    return out;
}

std::vector<CleanupEntry> entries(const std::vector<AppDiskUsage>& apps, uint64_t minimumBytes,
                                  const fs::path& home) {
    const HomeFolders folders = HomeFolders::of(home, {});
    std::vector<CleanupEntry> out;
    for (const auto& app : apps) {
        for (const auto& l : app.locations) {
            // Zero is tested on its own because `minimumBytes` may itself be 0, which would let
            // empty places through.
            if (!l.isSafeToClean || l.bytes == 0 || l.bytes < minimumBytes) continue;
            if (inSandbox(l.path, folders)) continue;
            std::string suffix;
            std::string reason;
            switch (l.kind) {
                case StorageLocation::Kind::caches:
                    suffix = "Cache";
                    reason = "Cache the app rebuilds when it needs it.";
                    break;
                case StorageLocation::Kind::logs:
                    suffix = "Logs";
                    reason = "Log files; the app writes new ones.";
                    break;
                case StorageLocation::Kind::savedState:
                    suffix = "Saved state";
                    reason = "Open windows the app restores on launch; it starts fresh without them.";
                    break;
                case StorageLocation::Kind::developer:
                    reason = "Downloaded or built data the tool fetches or rebuilds on the next run.";
                    break;
                // Inside the switch, `continue` goes on with the next location of the loop. Kinds
                // without a case, such as the program itself, are therefore not offered even when
                // they are marked as safe to clean.
                default: continue;
            }
            // Developer data is listed under the tool's plain name without a bundle identifier or
            // owner, so `isBlocked` does not hold it back unless `merge` finds an owner for it.
            // App data carries both.
            const bool tool = l.kind == StorageLocation::Kind::developer;
            ReclaimableItem item{"app:" + l.path,
                                 tool ? app.name : app.name + " \u00B7 " + suffix,
                                 tildePath(l.path, home.string()),
                                 {fs::path(l.path)},
                                 l.bytes,
                                 Safety::safeToClear,
                                 reason,
                                 tool ? std::nullopt : app.bundleID};
            out.push_back(CleanupEntry{std::move(item),
                                       tool ? CleanupSection::developer : CleanupSection::appCaches,
                                       tool ? std::nullopt : std::optional<std::string>(app.name)});
        }
    }
    return out;
}

std::vector<CleanupEntry> entries(const std::vector<CleanupCandidate>& candidates, const fs::path& home) {
    std::vector<CleanupEntry> out;
    for (const auto& c : candidates) {
        if (c.bytes == 0 || c.kind == CleanupCandidate::Kind::oldDiskImageMount) continue;
        std::string reason;
        switch (c.kind) {
            case CleanupCandidate::Kind::installer:
                reason = "Installer you most likely used already; download it again if you need it.";
                break;
            case CleanupCandidate::Kind::largeFile:
                reason = "Very large file; check that you still need it.";
                break;
            case CleanupCandidate::Kind::oldDownload:
                reason = "Download you have not opened for 90 days.";
                break;
            case CleanupCandidate::Kind::xcodeArchive:
                reason =
                    "Xcode archive of an old build; you only need it to submit that build again or to read "
                    "its "
                    "crash reports.";
                break;
            case CleanupCandidate::Kind::iosBackup:
                reason = "Backup of an iPhone or iPad; keep it if it is the only copy.";
                break;
            case CleanupCandidate::Kind::oldDiskImageMount: continue;
        }
        // These are the person's own files, so they are marked `lookFirst`, which
        // `defaultSelection` leaves unticked.
        ReclaimableItem item{"file:" + c.url.string(),
                             c.url.filename().string(),
                             tildePath(c.url.parent_path().string(), home.string()),
                             {c.url},
                             c.bytes,
                             Safety::lookFirst,
                             reason,
                             std::nullopt};
        out.push_back(CleanupEntry{std::move(item), CleanupSection::largeOld, std::nullopt});
    }
    return out;
}

// Adds up the space allocated on disk, not the file lengths. A missing path or a symbolic link
// measures 0, and links inside a folder are neither counted nor followed. Entries whose status
// cannot be read are skipped without an error, so the result can be lower than the real use.
uint64_t allocatedSize(const fs::path& url) {
    const auto info = platform::linkInfo(url);
    if (!info || info->isLink()) return 0;
    uint64_t total = info->allocated;
    if (!info->isFolder()) return total;
    listing::walkTree(url.string(), true, [&](const listing::WalkEntry& e) {
        if (!e.sx || S_ISLNK(e.sx->stx_mode)) return listing::Step::skip;
        total += listing::allocated(*e.sx);
        return S_ISDIR(e.sx->stx_mode) ? listing::Step::enter : listing::Step::skip;
    });
    return total;
}

std::vector<CleanupEntry> merge(const std::vector<CleanupEntry>& joined) {
    const std::size_t n = joined.size();
    std::vector<std::vector<std::string>> paths(n);
    // Maps each normalized path to the positions of the entries that name it. The outer loop runs
    // upward, so each list is ascending and its front is the first entry with that path; the test
    // of `back()` keeps an entry that names a path twice from being listed twice.
    std::map<std::string, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& u : joined[i].item.urls) {
            paths[i].push_back(normalized(u));
            auto& list = holders[paths[i].back()];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    // A path is covered when an earlier entry names the same path, or when another entry, earlier
    // or later, names a folder above it. For "/a/b/c" the loop looks up "/a/b" and "/a" and stops
    // before the root. An entry's own parent path does not cover it, hence `other != i`.
    const auto covered = [&](std::size_t i, const std::string& p) {
        if (const auto it = holders.find(p);
            it != holders.end() && !it->second.empty() && it->second.front() < i)
            return true;
        for (std::string a = p;;) {
            const auto slash = a.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            a.resize(slash);
            if (const auto it = holders.find(a); it != holders.end())
                for (const std::size_t other : it->second)
                    if (other != i) return true;
        }
        return false;
    };
    std::vector<CleanupEntry> kept;
    // Position of each kept entry in `joined`, needed because `paths` is indexed by the joined
    // list and not by the shorter kept one.
    std::vector<std::size_t> keptAt;
    for (std::size_t i = 0; i < n; ++i) {
        // One uncovered path is enough to keep an entry, and it is then kept whole, with all its
        // paths and its full size.
        const bool stays = std::any_of(paths[i].begin(), paths[i].end(),
                                       [&](const std::string& p) { return !covered(i, p); });
        if (!stays) continue;
        kept.push_back(joined[i]);
        keptAt.push_back(i);
    }
    // An entry without a bundle identifier lying inside (or at) another entry's path takes that entry's
    // owner.
    const auto inside = [](const std::string& other, const std::string& mine) {
        return other == mine || (other.size() > mine.size() && other.compare(0, mine.size(), mine) == 0 &&
                                 other[mine.size()] == '/');
    };
    for (std::size_t k = 0; k < kept.size(); ++k) {
        auto& entry = kept[k];
        if (entry.item.bundleID && !entry.item.bundleID->empty()) continue;
        const std::size_t i = keptAt[k];
        // Searches all joined entries, including those dropped above. When a wide cache folder was
        // kept and an app's folder below it was dropped, the wide entry takes that app's bundle
        // identifier, and `isBlocked` then holds it back while the app runs. The first match in
        // input order wins.
        for (std::size_t o = 0; o < n; ++o) {
            if (o == i) continue;
            const auto& owner = joined[o];
            if (!owner.item.bundleID || owner.item.bundleID->empty()) continue;
            const bool match = std::any_of(paths[o].begin(), paths[o].end(), [&](const std::string& op) {
                return std::any_of(paths[i].begin(), paths[i].end(),
                                   [&](const std::string& mine) { return inside(op, mine); });
            });
            if (!match) continue;
            entry.item.bundleID = owner.item.bundleID;
            if (!entry.ownerName) entry.ownerName = owner.ownerName;
            break;
        }
    }
    // Sections follow the order of the enumeration, with larger entries first inside each. The
    // identifier breaks ties, so the order of distinct entries does not depend on which source
    // came first.
    std::stable_sort(kept.begin(), kept.end(), [](const CleanupEntry& a, const CleanupEntry& b) {
        if (a.section != b.section) return static_cast<int>(a.section) < static_cast<int>(b.section);
        if (a.item.bytes != b.item.bytes) return a.item.bytes > b.item.bytes;
        return a.item.id < b.item.id;
    });
    return kept;
}

namespace {

// One place whose users are asked for: the folder name programs are matched by (empty: not by name).
struct Asked {
    fs::path url;
    std::string name;
};

// The keys of the words of a name ("korv-agent-data": "korv", "agent", "data"), each of at least three signs.
std::vector<std::string> wordKeys(std::string_view name) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, so it passes through the same branch as the others.
    // "korv-db-Data-data" gives "korv" and "data": "db" is too short and the second "data" is a
    // repeat.
    for (const char c : std::string(name) + " ") {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80) {
            word += c;
            continue;
        }
        if (auto key = nameKey(word); key.size() >= 3 && std::find(out.begin(), out.end(), key) == out.end())
            out.push_back(std::move(key));
        word.clear();
    }
    return out;
}

// The name a user is told by: a program's first name, or "process N".
std::string userName(const platform::RunningProgram& program) {
    return program.names.empty() ? "process " + std::to_string(program.pid) : program.names.front();
}

struct Users {
    std::vector<std::optional<std::string>> of;  // for each place
    std::vector<std::string> unchecked;          // "name (pid N)"
};

// The user of each place, in one walk of /proc under `root`: a program's name, or "process N".
Users usersOf(const std::vector<Asked>& places, const platform::FsRoot& root,
              platform::WalkMemory* memory = nullptr) {
    std::vector<platform::PlaceAsked> asked;
    asked.reserve(places.size());
    for (const auto& p : places) {
        platform::PlaceAsked a;
        // Asks for the path both as written and with links resolved. The kernel reports open files
        // under /proc by their resolved path, so the written form alone would miss a place reached
        // through a symbolic link.
        a.paths = {normalized(p.url), resolved(p.url)};
        // A name of one or two signs ("c" of "c++") says too little to tie a folder to a program.
        if (auto key = nameKey(p.name); key.size() >= 3) {
            a.nameKey = std::move(key);
            a.nameWords = wordKeys(p.name);
        }
        asked.push_back(std::move(a));
    }
    // Program names are reduced by the same `nameKey` as the folder names, otherwise "Open-Box"
    // and "openbox" would not meet. The answers are read back by position, in the order of
    // `asked`.
    const auto found = platform::programsUsing(
        asked, [](const std::string& n) { return nameKey(n); }, root, memory);
    Users out;
    out.of.resize(places.size());
    for (std::size_t i = 0; i < found.found.size(); ++i)
        if (const auto& program = found.found[i]) out.of[i] = userName(*program);
    for (const auto& program : found.unchecked)
        out.unchecked.push_back(userName(program) + " (pid " + std::to_string(program.pid) + ")");
    return out;
}

std::string folderName(const fs::path& url) {
    // Normalizing first matters for a path such as "/x/y/", whose own `filename()` is empty; this
    // way the name is "y".
    return fs::path(normalized(url)).filename().string();
}

// The places of the entries as the move finds them before moving anything.
struct Place {
    fs::path url;
    // Stays tied to the entry's full list of paths. If the second of three paths is gone, `places`
    // holds two elements with the indexes 0 and 2.
    std::size_t index = 0;            // its position among the entry's places
    std::optional<std::string> user;  // the running program that uses it
};
struct Surveyed {
    std::optional<std::string> refusal;  // the first refused place's reason
    std::size_t refusedAt = 0;           // that place's position
    std::vector<Place> places;           // those neither refused nor gone
};

// Each entry's places looked at: refused, gone, or there with their users, all read in one walk. Entries
// marked in `skip` are left out. `memory` as for `programsUsing`; `unchecked` gets the programs whose holds
// could not be read.
std::vector<Surveyed> survey(const std::vector<CleanupEntry>& entries, const TrashGuard& guard,
                             const std::vector<bool>& skip, platform::WalkMemory* memory = nullptr,
                             std::vector<std::string>* unchecked = nullptr) {
    std::vector<Surveyed> out(entries.size());
    std::vector<Asked> asked;
    // For each asked place, the entry it belongs to and its position in that entry's `places`. All
    // entries share one flat question so that /proc is walked once, and this list carries the
    // answers back.
    std::vector<std::pair<std::size_t, std::size_t>> where;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (skip[e]) continue;
        const auto& entry = entries[e];
        for (const auto& url : entry.item.urls) {
            if (auto refused = refusal(url, guard)) {
                // Only the first refusal is recorded, but the loop goes on: the entry's other
                // places are still surveyed and can still be moved.
                if (!out[e].refusal) {
                    out[e].refusal = std::move(*refused);
                    // The position comes from the address of the element, so `url` has to remain a
                    // reference into `urls`; a copy would make the subtraction meaningless.
                    out[e].refusedAt = static_cast<std::size_t>(&url - entry.item.urls.data());
                }
                continue;
            }
            // Gone already: neither moved nor failed. A path too long to look at in one call is not gone;
            // the mover reaches it.
            if (!platform::linkInfo(url) && (errno == ENOENT || errno == ENOTDIR)) continue;
            out[e].places.push_back(
                {url, static_cast<std::size_t>(&url - entry.item.urls.data()), std::nullopt});
            // Large and old files are asked for by path only. For the other sections the folder's
            // name is asked for too, so a folder can count as in use while a program of that name
            // runs, even with no file in it open.
            asked.push_back(
                {url, entry.section != CleanupSection::largeOld ? folderName(url) : std::string()});
            where.emplace_back(e, out[e].places.size() - 1);
        }
    }
    auto users = usersOf(asked, platform::FsRoot::system(), memory);
    for (std::size_t i = 0; i < users.of.size(); ++i)
        out[where[i].first].places[where[i].second].user = users.of[i];
    if (unchecked) *unchecked = std::move(users.unchecked);
    return out;
}

std::string inUseNote(const std::string& user, const fs::path& url, const std::string& home) {
    return user + " (" + tildePath(url.string(), home) + ")";
}

// The folder an item is moved out of and put back into: the home folder when it lies below it.
fs::path baseFor(const fs::path& home, const fs::path& url) {
    const fs::path item = standardizedPath(url);
    // With home "/home/u", "/home/u/.cache/x" gives ".cache/x" and the base is the home folder.
    // "/mnt/d/x" gives a path that starts with "..", so its parent "/mnt/d" is the base. Home
    // itself gives "." and also takes its parent. The comparison is on text alone, so `home` has
    // to be standardized already.
    const auto rel = item.lexically_relative(home);
    const bool inHome = !rel.empty() && *rel.begin() != ".." && rel != ".";
    return inHome ? home : item.parent_path();
}

}  // namespace

std::optional<std::string> userOf(const fs::path& url, bool byName, const platform::FsRoot& root) {
    // `usersOf` returns one slot per place asked for, so `front()` exists even when nobody uses
    // the place.
    return usersOf({{url, byName ? folderName(url) : std::string()}}, root).of.front();
}

Verdicts verdicts(const std::vector<CleanupEntry>& entries, const TrashGuard& guard) {
    Verdicts out;
    const auto surveyed =
        survey(entries, guard, std::vector<bool>(entries.size(), false), nullptr, &out.unchecked);
    out.entries.resize(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        auto& verdict = out.entries[e];
        verdict.refusal = surveyed[e].refusal;
        for (const auto& p : surveyed[e].places)
            if (p.user) verdict.inUse.push_back(inUseNote(*p.user, p.url, guard.home().home));
        // Without the first test, an entry whose places are all gone or refused would count as in
        // use, since 0 equals 0. With two places and one user the result is false, and the free
        // place can still be moved.
        verdict.allInUse = !surveyed[e].places.empty() && verdict.inUse.size() == surveyed[e].places.size();
    }
    return out;
}

bool leavesAlone(const Verdict& verdict) {
    // An entry that is only partly in use is not left alone; `inUse` lists its busy places and the
    // rest can go.
    return verdict.refusal || verdict.allInUse;
}

bool isBlocked(const CleanupEntry& entry, const std::set<std::string>& running) {
    if (!entry.item.bundleID || entry.item.bundleID->empty()) return false;
    const std::string& b = *entry.item.bundleID;
    if (running.count(b) != 0) return true;
    // The dot limits the match to identifiers below this one: a running "org.foo.helper" blocks
    // "org.foo", while "org.foobar" does not.
    const std::string prefix = b + ".";
    return std::any_of(running.begin(), running.end(),
                       [&](const std::string& r) { return r.starts_with(prefix); });
}

std::set<std::string> defaultSelection(const std::vector<CleanupEntry>& entries,
                                       const std::set<std::string>& running) {
    std::set<std::string> out;
    for (const auto& e : entries)
        if (e.item.safety == Safety::safeToClear && !isBlocked(e, running)) out.insert(e.id());
    return out;
}

std::set<std::string> defaultSelection(const std::vector<CleanupEntry>& entries,
                                       const std::set<std::string>& running,
                                       const std::vector<Verdict>& verdicts) {
    // Verdicts are matched to entries by position, so both lists must be in the same order. An
    // entry past the end of `verdicts` counts as movable.
    std::vector<CleanupEntry> movable;
    for (std::size_t e = 0; e < entries.size(); ++e)
        if (e >= verdicts.size() || !leavesAlone(verdicts[e])) movable.push_back(entries[e]);
    return defaultSelection(movable, running);
}

uint64_t totalBytes(const std::vector<CleanupEntry>& entries, const std::set<std::string>& ids) {
    uint64_t sum = 0;
    for (const auto& e : entries)
        if (ids.count(e.id()) != 0) sum += e.item.bytes;
    return sum;
}

// Decides whether one path may be moved at all, and returns the reason when it may not. It accepts
// only places strictly below the home folder that are neither needed nor inside a sandbox, and
// then leaves the last word to the guard.
std::optional<std::string> refusal(const fs::path& url, const TrashGuard& guard) {
    const HomeFolders& home = guard.home();
    const std::string refused(refusedReason);
    std::string name = url.filename().string();
    if (name.empty()) {
        // "/x/" names x; a path ending in "/" or "." names nothing to move.
        std::string text = url.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        name = fs::path(text).filename().string();
    }
    if (name.empty() || name == "/" || name == "." || name == "..") return refused;
    std::string parentText = url.string();
    while (parentText.size() > 1 && parentText.back() == '/') parentText.pop_back();
    // Only the parent is resolved, not the last name. Moving a symbolic link moves the link
    // itself, so it has to be judged by where it lies and not by where it points, while a linked
    // folder higher up is still followed to its real location.
    const std::string parent = resolved(fs::path(parentText).parent_path());
    const std::string target = (parent == "/" ? "" : parent) + "/" + name;
    const std::string h = resolved(home.home);
    // With home "/home/u", the length test refuses the home folder itself and the slash test
    // refuses "/home/u2/x", which shares only the leading text.
    if (target.size() <= h.size() + 1 || target.compare(0, h.size(), h) != 0 || target[h.size()] != '/')
        return refused;
    const std::string rel = target.substr(h.size() + 1);
    std::size_t start = 0;
    int parts = 0;
    // The bound includes `rel.size()`, and a missing slash is set to the end, so the last part is
    // checked as well; `start` then passes the end and the loop stops. Empty parts from doubled
    // slashes are not counted.
    while (start <= rel.size()) {
        auto slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        const std::string part = rel.substr(start, slash - start);
        if (part == "..") return refused;
        if (!part.empty()) ++parts;
        start = slash + 1;
    }
    if (parts == 0 || home.isNeeded(rel) || home.isInSandbox(rel)) return refused;
    // The guard receives the resolved path, so it judges the real location even when `url` was
    // written through a linked folder.
    return guard.refusal(target);
}

TrashGuard guardFor(const fs::path& home) {
    if (standardizedPath(home) == standardizedPath(Paths::home())) return TrashGuard::current();
    // For another home the folder rules are built from that home, while the app's own stores
    // remain those of the current process.
    return TrashGuard(HomeFolders::of(home, {}), OwnStores::current());
}

bool isTrashAllowed(const fs::path& url, const HomeFolders& home) {
    return !refusal(url, TrashGuard(home, OwnStores::current()));
}

bool isTrashAllowed(const fs::path& url, const fs::path& home) {
    return !refusal(url, guardFor(home));
}

Mover defaultMover(const fs::path& home) {
    // The home path is captured by value and standardized, so the mover can outlive the argument
    // and `baseFor` gets the form it compares against.
    return [home = standardizedPath(home)](const fs::path& url) {
        return platform::moveToTrash(baseFor(home, url), standardizedPath(url));
    };
}

CleanupTrashOutcome trash(const std::vector<CleanupEntry>& entries, const fs::path& home,
                          const std::function<std::set<std::string>()>& runningBundleIDs,
                          const Mover& mover) {
    return trash(entries, guardFor(home), runningBundleIDs, mover ? mover : defaultMover(home));
}

// Works in passes over all entries: find the blocked ones, survey the places, move the unused
// ones, look for users again, put back what was opened, and only then tally. The tally has to come
// last because a place put back counts as left in use, not as moved.
CleanupTrashOutcome trash(const std::vector<CleanupEntry>& entries, const TrashGuard& guard,
                          const std::function<std::set<std::string>()>& runningBundleIDs,
                          const Mover& mover) {
    CleanupTrashOutcome outcome;
    const Mover move = mover ? mover : defaultMover(guard.home().home);
    const std::string& home = guard.home().home;
    const fs::path homePath = standardizedPath(home);
    std::vector<bool> blocked(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        // The running apps are asked for anew for each entry, so one that starts during this loop
        // is still noticed. Without a function nothing counts as running.
        const auto running = runningBundleIDs ? runningBundleIDs() : std::set<std::string>{};
        blocked[e] = isBlocked(entries[e], running);
    }
    // What the first walk saw, for the second: the programs whose names it compared with the places' names
    // (a program named as a place kept that place from moving) and those that have not run since.
    platform::WalkMemory memory;
    // Blocked entries are skipped, so their list of places stays empty and the passes below have
    // nothing to move for them.
    auto surveyed = survey(entries, guard, blocked, &memory, &outcome.unchecked);
    // Each entry's reason to fail: that of its first place, in the entry's order, that failed.
    std::vector<std::optional<std::pair<std::size_t, std::string>>> failure(entries.size());
    // Reasons arrive pass by pass, not in the order of places. If place 2 was refused in the
    // survey and place 0 then fails to move, the later report replaces the earlier one because 0
    // is lower.
    const auto fail = [&](std::size_t e, std::size_t at, std::string reason) {
        if (!failure[e] || at < failure[e]->first) failure[e] = std::pair{at, std::move(reason)};
    };
    for (std::size_t e = 0; e < entries.size(); ++e)
        if (surveyed[e].refusal) fail(e, surveyed[e].refusedAt, *surveyed[e].refusal);

    // The places no program used a moment ago go; then whoever opened one since is asked for where it now
    // lies in the Trash, in one more walk, and its place is put back.
    struct Moved {
        std::size_t entry;
        // Position in the surveyed `places`, which can differ from `Place::index` when earlier
        // paths were refused or gone.
        std::size_t place;
        platform::TrashOutcome outcome;
    };
    std::vector<Moved> moved;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        for (std::size_t p = 0; p < surveyed[e].places.size(); ++p) {
            const auto& place = surveyed[e].places[p];
            // Places with a user stay where they are without being a failure; the tally reports
            // them as skipped.
            if (place.user) continue;
            auto result = move(place.url);
            if (!result.moved) {
                fail(e, place.index, result.error.empty() ? std::string(refusedReason) : result.error);
                continue;
            }
            moved.push_back({e, p, std::move(result)});
        }
    }
    std::vector<Asked> again;
    // Links each question back to its element in `moved`, since moves that report no path in the
    // Trash are not asked about and the two lists can differ in length.
    std::vector<std::size_t> againOf;
    for (std::size_t m = 0; m < moved.size(); ++m) {
        const auto& [e, p, result] = moved[m];
        if (result.trashedPath.empty()) continue;
        const auto& url = surveyed[e].places[p].url;
        // Asks for the new path because an open file follows the rename and /proc then shows it in
        // the Trash. The name still comes from the original path, as the Trash may store the item
        // under a different one.
        again.push_back({result.trashedPath,
                         entries[e].section != CleanupSection::largeOld ? folderName(url) : std::string()});
        againOf.push_back(m);
    }
    auto late = usersOf(again, platform::FsRoot::system(), &memory);
    for (auto& program : late.unchecked)
        if (std::find(outcome.unchecked.begin(), outcome.unchecked.end(), program) == outcome.unchecked.end())
            outcome.unchecked.push_back(std::move(program));
    const auto& lateUsers = late.of;
    std::vector<bool> stays(moved.size(), false);
    for (std::size_t i = 0; i < lateUsers.size(); ++i) {
        if (!lateUsers[i]) continue;
        const auto& [e, p, result] = moved[againOf[i]];
        auto& place = surveyed[e].places[p];
        // When putting back fails, `stays` remains false and no user is set. The path is then
        // still reported as moved, which is where it really is, and the entry is reported as
        // failed.
        if (const auto error = platform::putBack(baseFor(homePath, place.url), place.url, result)) {
            // It stays in the Trash, which says where it came from; the person is told to restore it.
            fail(e, place.index,
                 *lateUsers[i] + " opened " + tildePath(place.url.string(), home) +
                     " while it moved; it is in the Trash and could not be put back (" + *error + ")");
            continue;
        }
        // From here on the place is treated like one found in use by the survey, so the tally
        // names its user and subtracts its size.
        place.user = lateUsers[i];
        stays[againOf[i]] = true;
    }
    for (std::size_t m = 0; m < moved.size(); ++m)
        if (!stays[m])
            outcome.movedPaths.insert(
                standardizedPath(surveyed[moved[m].entry].places[moved[m].place].url).string());

    for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto& entry = entries[e];
        if (blocked[e]) {
            outcome.skippedRunning.push_back(entry.ownerName ? *entry.ownerName : entry.item.title);
            continue;
        }
        uint64_t leftAlone = 0;
        std::size_t leftAloneCount = 0;
        for (const auto& place : surveyed[e].places) {
            if (!place.user) continue;
            // Two entries can name the same place, so a note that is already listed is not added
            // again.
            const std::string note = inUseNote(*place.user, place.url, home);
            if (std::find(outcome.skippedRunning.begin(), outcome.skippedRunning.end(), note) ==
                outcome.skippedRunning.end())
                outcome.skippedRunning.push_back(note);
            // Measured now, at the original path, which works for places put back as well because
            // they have returned there by this point.
            leftAlone += allocatedSize(place.url);
            ++leftAloneCount;
        }
        if (failure[e]) {
            // A failed entry adds nothing to `movedIDs` or `freed`, even if some of its places
            // went; those still appear in `movedPaths`.
            outcome.failures.push_back({entry.item.title, failure[e]->second});
        } else if (leftAloneCount < entry.item.urls.size() || entry.item.urls.empty()) {
            // Paths that were already gone do not count as left alone, so an entry whose places
            // have all vanished is reported as moved. One whose places are all in use is not.
            outcome.movedIDs.insert(entry.id());
            // The size was measured earlier and the folder may have grown since. For an entry of
            // 100 bytes with 30 left alone, 70 are freed; with 130 left alone, the minimum makes
            // it 0 instead of letting the unsigned subtraction wrap around.
            outcome.freed += entry.item.bytes - std::min(leftAlone, entry.item.bytes);
        }
    }
    return outcome;
}

}  // namespace CleanupPlan

}  // namespace korvista
