/*
 * Manages the disk index of one selected root at a time: it remembers the choice, loads the cached
 * index or builds a new one, and moves items to the Trash while keeping the index in step. Loading
 * and building run through env_.background on copied values; their results return through
 * env_.main, where members change and observers are told. Those returning tasks first check that
 * the model lives and that their scan or selection is still the current one, so late results are
 * dropped. locate() ties paths and guard to the root and has to run before a refusal is asked for.
 * An item is moved only after refusal() has let it pass.
 */
#include "KorvistaCore/Storage/DiskIndexModel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {
namespace fs = std::filesystem;
using Root = DiskIndexModel::ScanRoot;

namespace {

// The chosen root is stored under this key as JSON text, read by the constructor and written by
// saveChoice().
constexpr const char* kRootKey = "diskIndexRoot";

// The folders Linux keeps at the top of a drive, matched by name: the file system's lost+found and the
// desktop's shared trash (each user's ".Trash-<uid>" is matched below).
constexpr std::string_view kDriveFolders[] = {"lost+found", ".Trash"};

// Splits at slashes and drops empty pieces, so "a//b/" gives "a" and "b".
std::vector<std::string> parts(std::string_view rest) {
    std::vector<std::string> out;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (!part.empty()) out.emplace_back(part);
        // The last piece has to end the loop here: npos + 1 is 0, so nothing would be removed and
        // the loop would not end.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// Strictly inside the folder: the path begins with the folder and a slash and goes on.
bool strictlyInside(std::string_view path, std::string base) {
    // The added slash keeps "/home/ab" out of "/home/a", while a base of "/" stays as it is. This
    // compares text alone, so both paths must be standardized beforehand.
    if (base.empty() || base.back() != '/') base += '/';
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}

}  // namespace

// Each case is an object with a single key, the form from_json() demands. A volume at "/media/x"
// becomes {"volume":{"_0":"/media/x"}}.
void to_json(nlohmann::json& j, const Root& root) {
    switch (root.kind) {
        case Root::Kind::home: j = {{"home", nlohmann::json::object()}}; break;
        case Root::Kind::startupDisk: j = {{"startupDisk", nlohmann::json::object()}}; break;
        case Root::Kind::volume: j = {{"volume", {{"_0", root.mountPath}}}}; break;
    }
}

void from_json(const nlohmann::json& j, Root& root) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a scan root is an object", &j);
    int known = 0;
    // Cases are counted before one is read, so an object naming two of them is refused rather than
    // taken as the first. Unknown extra keys do not count.
    for (const auto* key : {"home", "volume", "startupDisk"}) known += j.contains(key) ? 1 : 0;
    if (known != 1) throw nlohmann::json::type_error::create(302, "a scan root has exactly one case", &j);
    if (j.contains("home")) {
        root = Root::home();
    } else if (j.contains("startupDisk")) {
        root = Root::startupDisk();
    } else {
        const auto& payload = j.at("volume");
        if (!payload.is_object() || !payload.contains("_0") || !payload.at("_0").is_string())
            throw nlohmann::json::type_error::create(302, "a volume names its mount path", &j);
        root = Root::volume(payload.at("_0").get<std::string>());
    }
}

// `build` and `mover` stay unset here and are filled in by the model's constructor. The defaults
// are kept as a pointer, so they must outlive the model.
DiskIndexModel::Environment DiskIndexModel::Environment::live(Defaults& defaults,
                                                              std::function<void(Task)> main,
                                                              std::function<void(Task)> background) {
    Environment env;
    env.defaults = &defaults;
    env.main = std::move(main);
    env.background = std::move(background);
    env.volumes = &platform::VolumeSource::system();
    env.caches = DiskIndexCache::folder();
    env.home = standardizedPath(Paths::home());
    // An empty KORVISTA_DISK_ROOT counts as not set, whereas KORVISTA_SNAPSHOTS counts as soon as
    // it exists, even when empty.
    if (const char* custom = std::getenv("KORVISTA_DISK_ROOT"); custom != nullptr && *custom != '\0')
        env.customHome = standardizedPath(custom);
    env.snapshotRunner = std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
    env.homeFolders = HomeFolders::current();
    env.ownStores = OwnStores::current();
    return env;
}

std::vector<DiskIndexModel::Volume> DiskIndexModel::readVolumes(platform::VolumeSource& source) {
    std::vector<Volume> out;
    for (const auto& v : source.volumes()) {
        const std::string path = standardizedPath(v.path).string();
        if (isSystemMount(path)) continue;
        // The first mount listed at a path is kept and later ones are dropped, so a path names one
        // volume at most. The lookups by mount path in this class rely on that.
        if (std::any_of(out.begin(), out.end(), [&](const Volume& o) { return o.path == path; })) continue;
        Volume volume;
        volume.path = path;
        volume.name = v.label && !v.label->empty() ? *v.label : platform::baseName(path);
        volume.isRemovable = v.removable;
        volume.isInternal = v.internal;
        volume.uuid = v.uuid;
        out.push_back(std::move(volume));
    }
    // The file manager's order: by name, ignoring case, numbers by their value; equal names keep theirs.
    if (const auto collator = icutext::nameCollator(true)) {
        std::stable_sort(out.begin(), out.end(), [&](const Volume& a, const Volume& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
        });
    }
    // Without a collator the list keeps the order in which the source gave the volumes.
    return out;
}

DiskIndexModel::DiskIndexModel(Environment environment) : env_(std::move(environment)) {
    // A builder or mover that came with the environment is kept; the real ones only fill the gaps.
    if (!env_.build)
        env_.build = [](const fs::path& root, std::optional<std::size_t> expected,
                        const DiskIndex::ScanOptions& options, const DiskIndex::IsCancelled& isCancelled,
                        const DiskIndex::Progress& progress) {
            return DiskIndex::build(root, expected, options, isCancelled, progress);
        };
    if (!env_.mover)
        env_.mover = [](const fs::path& base, const fs::path& item) {
            return platform::moveToTrash(base, item);
        };
    env_.home = standardizedPath(env_.home);
    auto fresh = env_.volumes ? readVolumes(*env_.volumes) : std::vector<Volume>{};
    Root chosen = Root::home();
    // With a custom folder the stored choice is not read here, and saveChoice() does not write it
    // either.
    if (!env_.customHome && env_.defaults) {
        if (const auto data = env_.defaults->getData(kRootKey)) {
            try {
                chosen = nlohmann::json::parse(*data).get<Root>();
            } catch (const std::exception&) {
                chosen = Root::home();
            }
            // A stored volume that is not mounted now gives way to the home folder. The stored
            // choice is not overwritten here, so the volume can be chosen again at a later start.
            if (chosen.kind == Root::Kind::volume &&
                std::none_of(fresh.begin(), fresh.end(),
                             [&](const Volume& v) { return v.path == chosen.mountPath; }))
                chosen = Root::home();
        }
    }
    // This must come before locate(), which looks up the chosen volume's UUID in volumes_; without
    // the UUID the cache file names would differ.
    volumes_ = std::move(fresh);
    locate(chosen);
    selection_ = chosen;
    if (env_.customHome && env_.snapshotRunner && env_.main) {
        // The model may be gone by the time the task runs, so the task tests this weak pointer
        // before it touches `this`.
        std::weak_ptr<bool> alive = alive_;
        env_.main([this, alive] {
            if (alive.lock()) loadCachedIfNeeded();
        });
    }
}

// A running build holds its own share of the flag and sees the cancellation after the model is
// gone. Tasks it still posts to main stop at their `alive` test, which needs the model to be
// destroyed on the thread that runs those tasks.
DiskIndexModel::~DiskIndexModel() {
    if (cancelFlag_) cancelFlag_->set();
}

void DiskIndexModel::addObserver(std::function<void()> observer) {
    observers_.push_back(std::move(observer));
}

// An observer must not call addObserver() from in here: growing the vector would invalidate the
// running loop.
void DiskIndexModel::changed() {
    for (const auto& o : observers_) o();
}

// Sets the root, both file paths and the guard together, so that they belong to the same root. For
// a volume it reads volumes_, which must be up to date.
void DiskIndexModel::locate(const Root& root) {
    DiskIndexCache::Location location;
    switch (root.kind) {
        case Root::Kind::home:
            // A custom folder gets a hashed key, so its files do not replace those of the real
            // home folder, which have no key.
            if (env_.customHome)
                location = DiskIndexCache::location(
                    *env_.customHome, DiskIndexCache::stableHash(env_.customHome->string()), env_.caches);
            else
                location = DiskIndexCache::location(env_.home, std::nullopt, env_.caches);
            break;
        case Root::Kind::startupDisk: location = DiskIndexCache::startupDisk(env_.caches); break;
        case Root::Kind::volume: {
            std::optional<std::string> uuid;
            for (const auto& v : volumes_)
                if (v.path == root.mountPath) {
                    uuid = v.uuid;
                    break;
                }
            // The UUID is part of the key, so two drives with different UUIDs used in turn at one
            // mount point have separate files. A volume missing from the list is keyed by its path
            // alone.
            location = DiskIndexCache::volume(root.mountPath, uuid, env_.caches);
            break;
        }
    }
    root_ = location.root;
    cacheURL_ = location.cacheURL;
    growthURL_ = location.growthURL;
    // A fresh copy is extended for each root, so the files of earlier roots do not pile up in
    // env_.ownStores.
    OwnStores own = env_.ownStores;
    own.files.push_back(cacheURL_);
    own.files.push_back(growthURL_);
    guard_.emplace(env_.homeFolders, std::move(own));
}

void DiskIndexModel::saveChoice(const Root& root) {
    if (env_.customHome || !env_.defaults) return;
    try {
        // dump() throws when a mount path is not valid UTF-8, which Linux allows in file names.
        env_.defaults->setData(kRootKey, nlohmann::json(root).dump());
    } catch (const std::exception&) {
        // not encodable: the selection changes all the same
    }
}

std::string DiskIndexModel::title(const Root& root) const {
    switch (root.kind) {
        case Root::Kind::home: return env_.customHome ? env_.customHome->filename().string() : "Home folder";
        case Root::Kind::startupDisk: return "Whole system disk";
        case Root::Kind::volume:
            for (const auto& v : volumes_)
                if (v.path == root.mountPath) return v.name;
            // A volume that is no longer listed is named by the last part of its mount path.
            return fs::path(root.mountPath).filename().string();
    }
    return {};
}

std::string DiskIndexModel::symbol(const Root& root) const {
    switch (root.kind) {
        case Root::Kind::home: return env_.customHome ? "folder" : "house";
        case Root::Kind::startupDisk: return "internaldrive.fill";
        case Root::Kind::volume:
            for (const auto& v : volumes_)
                if (v.path == root.mountPath) return v.isRemovable ? "externaldrive" : "internaldrive";
            return "internaldrive";
    }
    return {};
}

// Builds a new index in the background and replaces the old one only on success; until then index_
// stays in use. A call during a running scan does nothing.
void DiskIndexModel::scan() {
    if (state_.kind == State::Kind::scanning) return;
    loadStarted_ = true;
    // The flag cancels the build and also identifies the scan: returning tasks compare it with
    // cancelFlag_ to learn whether they still count.
    auto flag = std::make_shared<CancelFlag>();
    cancelFlag_ = flag;
    state_ = State::scanning(0, "");
    changed();

    // The worker uses these copies, as select() may change the members while the build runs. A
    // scan of the old root thus still saves under the old root's names.
    const fs::path root = root_;
    const fs::path cacheURL = cacheURL_;
    const fs::path growthURL = growthURL_;
    // The node count of the previous index, if there is one, tells the build how many entries to
    // expect.
    const std::optional<std::size_t> expected = index_ ? std::optional(index_->nodeCount()) : std::nullopt;
    const DiskIndex::ScanOptions options =
        selection_.kind == Root::Kind::startupDisk
            ? (env_.volumes ? DiskIndex::ScanOptions::startupDisk(env_.volumes->volumes())
                            : DiskIndex::ScanOptions::startupDisk(std::vector<platform::MountedVolume>{}))
            : DiskIndex::ScanOptions{};
    const std::weak_ptr<bool> alive = alive_;
    const auto main = env_.main;
    const auto build = env_.build;
    env_.background([=, this] {
        const auto progress = [=, this](double fraction, const std::string& item) {
            main([=, this] {
                // A progress task can arrive after its scan was cancelled, replaced or finished;
                // without these tests it would put the state back to scanning.
                if (!alive.lock() || flag->get() || cancelFlag_ != flag ||
                    state_.kind != State::Kind::scanning)
                    return;
                state_ = State::scanning(fraction, item);
                changed();
            });
        };
        auto built = build(
            root, expected, options, [flag] { return flag->get(); }, progress);
        std::vector<DiskGrowth::Summary> summaries;
        // Read once, so that saving, history and final state follow the same answer. A cancel()
        // that comes during the saving no longer discards the finished index.
        const bool cancelled = flag->get();
        if (!cancelled && built) {
            try {
                built->save(cacheURL);
            } catch (const std::exception&) {
                // shown all the same; the next scan writes it again
            }
            auto history = DiskGrowth::History::load(growthURL);
            history.add(DiskGrowth::summarize(*built, std::nullopt, DiskGrowth::defaultDepth,
                                              DiskGrowth::defaultMinBytes),
                        DiskGrowth::keep);
            try {
                history.save(growthURL);
            } catch (const std::exception&) {
            }
            summaries = history.summaries;
        }
        main([=, this]() mutable {
            if (!alive.lock() || cancelFlag_ != flag) return;  // switched to another root meanwhile
            cancelFlag_.reset();
            if (cancelled || !built) {
                // After a cancelled or failed build an older index is still valid to show, so the
                // state goes back to ready; with none it returns to the initial state.
                state_ = index_ ? State{State::Kind::ready, 0, {}, {}} : State{};
            } else {
                index_ = built;
                growth_ = std::move(summaries);
                state_ = State{State::Kind::ready, 0, {}, {}};
                // The number rises whenever index_ is replaced, dropped or has entries removed, so
                // a holder of an older number can tell that its results are out of date.
                ++generation_;
            }
            changed();
        });
    });
}

// Only asks the build to stop. cancelFlag_ stays in place so that the scan's last task is accepted
// and ends the scanning state; until then scan() still does nothing.
void DiskIndexModel::cancel() {
    if (cancelFlag_) cancelFlag_->set();
}

// Tries the cache once for each selection: loadStarted_ blocks further calls until select() clears
// it, and scan() sets it too, as a new index is then on its way.
void DiskIndexModel::loadCachedIfNeeded() {
    if (loadStarted_ || index_) return;
    loadStarted_ = true;
    const fs::path cacheURL = cacheURL_;
    const fs::path growthURL = growthURL_;
    const std::string rootPath = standardizedPath(root_).string();
    const Root selection = selection_;
    const std::weak_ptr<bool> alive = alive_;
    const auto main = env_.main;
    env_.background([=, this] {
        auto loaded = DiskIndex::load(cacheURL);
        // The file records which root it was built for. The home folder's file name has no key, so
        // the name alone cannot show that the index belongs to this root.
        if (loaded && standardizedPath(loaded->root()).string() != rootPath)
            loaded.reset();  // another root's file
        auto history = DiskGrowth::History::load(growthURL);
        // The history can lack this index, for instance when the growth file is gone; its summary
        // is then added and saved, so the loaded state counts as a point in the history.
        if (loaded && !history.contains(loaded->builtAt())) {
            history.add(DiskGrowth::summarize(*loaded, std::nullopt, DiskGrowth::defaultDepth,
                                              DiskGrowth::defaultMinBytes),
                        DiskGrowth::keep);
            try {
                history.save(growthURL);
            } catch (const std::exception&) {
            }
        }
        main([=, this] {
            // The user may have switched roots while the file was read; the result would then
            // belong to another selection.
            if (!alive.lock() || !(selection_ == selection)) return;
            growth_ = history.summaries;
            if (loaded) {
                // A scan may have finished first, and its index must not be replaced by the cached
                // one. If a scan is still running, the cached index is shown meanwhile and the
                // state stays at scanning.
                if (!index_) {
                    index_ = loaded;
                    if (state_.kind != State::Kind::scanning) state_ = State{State::Kind::ready, 0, {}, {}};
                    ++generation_;
                }
            } else if (env_.customHome && selection_.kind == Root::Kind::home && !index_) {
                // A custom folder without a usable cache is scanned at once, while other roots
                // wait for a call to scan(). Observers are told of the loaded growth history
                // first; scan() then reports its own state.
                changed();
                scan();
                return;
            }
            changed();
        });
    });
}

// Switches to another root and drops all that belonged to the old one before observers are told,
// so they do not see an old index under a new selection. Choosing the current root again does
// nothing.
void DiskIndexModel::select(const Root& root) {
    if (root == selection_) return;
    // Setting the flag stops the old build, and letting go of it makes that build's last task fail
    // its comparison, so its result cannot land under the new root.
    if (cancelFlag_) {
        cancelFlag_->set();
        cancelFlag_.reset();
    }
    selection_ = root;
    saveChoice(root);
    locate(root);
    index_.reset();
    growth_.clear();
    state_ = State{};
    // Must be cleared before loadCachedIfNeeded() below, which would otherwise return at once.
    loadStarted_ = false;
    ++generation_;
    changed();
    loadCachedIfNeeded();
}

void DiskIndexModel::refreshVolumes() {
    auto fresh = env_.volumes ? readVolumes(*env_.volumes) : std::vector<Volume>{};
    if (fresh != volumes_) {
        volumes_ = std::move(fresh);
        changed();
    }
    // Tested even when the list is unchanged. If the selected volume is gone, select() stops its
    // scan, changes to the home folder and stores that as the choice, unless a custom folder is in
    // use.
    if (selection_.kind == Root::Kind::volume &&
        std::none_of(volumes_.begin(), volumes_.end(),
                     [&](const Volume& v) { return v.path == selection_.mountPath; }))
        select(Root::home());
}

std::optional<std::string> DiskIndexModel::homeRefusal(const std::string& path) const {
    if (!strictlyInside(path, env_.home) || !env_.homeFolders.relative(path))
        return "Outside the scanned folder.";
    // The folders the desktop needs, keys and the Trash, the program's own stores.
    return guard_->refusal(path);
}

// Judges an item by the first folder below the mount point. On "/media/x",
// "/media/x/.Trash-1000/files/a" is refused, but "/media/x/docs/.Trash" is not, since its first
// folder is "docs".
std::optional<std::string> DiskIndexModel::volumeRefusal(const std::string& path, const std::string& volume) {
    if (!strictlyInside(path, volume)) return "The drive itself cannot be moved to the Trash.";
    std::string base = volume;
    if (base.back() != '/') base += '/';
    const auto p = parts(std::string_view(path).substr(base.size()));
    const std::string first = p.empty() ? std::string() : p.front();
    const std::string ownTrash = ".Trash-" + std::to_string(platform::ownUserId());
    if (std::find(std::begin(kDriveFolders), std::end(kDriveFolders), first) != std::end(kDriveFolders) ||
        first == ownTrash || first.starts_with(".Trash-"))
        return "A folder Linux keeps on the drive.";
    return std::nullopt;
}

// The longest matching mount path wins, so with "/media/a" and "/media/a/b" mounted,
// "/media/a/b/c" belongs to the second. A mount point itself matches too, which lets
// volumeRefusal() answer that the drive cannot be moved.
std::optional<std::string> DiskIndexModel::otherVolume(const std::string& path) const {
    std::optional<std::string> best;
    for (const auto& v : volumes_)
        if ((path == v.path || strictlyInside(path, v.path)) && (!best || v.path.size() > best->size()))
            best = v.path;
    return best;
}

std::optional<std::string> DiskIndexModel::refusal(const fs::path& url) const {
    // The scope rules come first and their message wins. The guard is then asked for every
    // selection, as the rules for drives and for custom folders outside the home folder do not
    // consult it themselves.
    if (auto scoped = scopeRefusal(url)) return scoped;
    return guard_->refusal(url);
}

std::optional<std::string> DiskIndexModel::scopeRefusal(const fs::path& url) const {
    const std::string path = standardizedPath(url).string();
    if (!strictlyInside(path, standardizedPath(root_).string())) return "Outside the scanned folder.";
    switch (selection_.kind) {
        case Root::Kind::volume: return volumeRefusal(path, selection_.mountPath);
        case Root::Kind::startupDisk:
            // The home folder is tested before the volumes, so a drive mounted inside it falls
            // under the home rules. trash() picks its base in the same order.
            if (strictlyInside(path, env_.home)) return homeRefusal(path);
            if (const auto v = otherVolume(path)) return volumeRefusal(path, *v);
            return "Outside your home folder. Korvista moves only your own files to the Trash.";
        case Root::Kind::home:
            // Inside a chosen folder only the two rules above apply, except in the real home folder, whose
            // keys and Trash stay protected.
            if (env_.customHome) return strictlyInside(path, env_.home) ? homeRefusal(path) : std::nullopt;
            return homeRefusal(path);
    }
    return std::nullopt;
}

// Handles each item on its own: a refused or failed one is noted under its standardized path and
// the rest go on. The index is updated once at the end, for the items that were really moved.
DiskIndexModel::TrashResult DiskIndexModel::trash(const std::vector<fs::path>& urls) {
    TrashResult result;
    std::vector<fs::path> moved;
    for (const auto& url : urls) {
        const std::string path = standardizedPath(url).string();
        if (const auto message = refusal(url)) {
            result.failures[path] = *message;
            continue;
        }
        // Has to be read before forget() removes the entry. An item the index does not know, or a
        // missing index, adds 0 to the freed total.
        uint64_t size = 0;
        if (index_)
            if (const auto id = index_->id(path))
                if (const auto node = index_->node(*id)) size = node->bytes;
        // The folder that was checked is the one the item is moved from: the home folder, the drive, or the
        // scanned folder.
        std::string base = standardizedPath(root_).string();
        // The path lies inside both folders, so the longer one is nested in the other, and the
        // narrower is used. With root "/home" and home "/home/a" the base is "/home/a"; with root
        // "/home/a/docs" it stays the root.
        if (strictlyInside(path, env_.home) && env_.home.string().size() > base.size())
            base = env_.home.string();
        if (selection_.kind == Root::Kind::startupDisk) {
            if (strictlyInside(path, env_.home))
                base = env_.home.string();
            else if (const auto v = otherVolume(path))
                base = *v;
        }
        const auto outcome = env_.mover(base, path);
        if (!outcome.moved) {
            result.failures[path] = outcome.error;
            continue;
        }
        result.freed += size;
        moved.push_back(path);
    }
    if (!moved.empty() && index_) {
        // The entries are taken out of the present index, which spares a new scan. The growth
        // history is left as it was.
        index_->forget(moved);
        ++generation_;
        // The task holds the index and a copied path but not the model, so the save completes even
        // if the model goes away or another root is chosen. If it fails, the scan result in memory
        // is still up to date.
        const auto index = index_;
        const fs::path cacheURL = cacheURL_;
        env_.background([index, cacheURL] {
            try {
                index->save(cacheURL);
            } catch (const std::exception&) {
            }
        });
        changed();
    }
    return result;
}

}  // namespace korvista
