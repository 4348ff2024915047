/*
 * Checks which paths a guard keeps out of the trash, and that the moves leading there obey it. The
 * first test asks a guard built from the running environment about one path at a time and compares
 * the reason it gives. The second builds a guard over a scratch home with one registered history
 * store, sends real files through the clean-up plan and the storage scanner, and then looks at
 * what is left on disk. The expected reasons come from the guard's own constants, so rewording one
 * does not break a test, but giving the wrong one does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "StorageTestSupport.hpp"
#include "WidgetData/WidgetStore.hpp"

using namespace korvista;
using korvista::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

const std::string kNeeded(TrashGuard::neededFolder);
const std::string kKeys(TrashGuard::keysOrTrash);
const std::string kOwn(TrashGuard::ownData);
const std::string kHolds(TrashGuard::holdsOwnData);

}  // namespace

TEST(TrashGuard, KeysTheTrashAndTheProgramsOwnStoresStay) {
    const fs::path home = Paths::home();
    const fs::path history = Paths::historyDatabase();
    const fs::path secrets = *SecretStore::fileURL();
    // A link to the home folder reaches the same keys.
    ScratchDir elsewhere;
    // The folder must exist for the path through the link to resolve to it. The test never creates
    // id_rsa itself, so its refusal must not depend on the file being there.
    fs::create_directories(home / ".ssh");
    fs::create_directory_symlink(home, elsewhere / "home-link");
    struct Case {
        fs::path path;
        // The reason expected; none means the path may be moved.
        std::optional<std::string> refusal;
    };
    // A store is refused as kOwn along with its SQLite side files, since -wal and -journal can
    // hold data the main file needs. A folder above a store is refused as kHolds, because moving
    // it would take the store along. Names must match whole, not by prefix: the history path with
    // .old added may go, and so may Freezes-old.
    const Case cases[] = {
        {home / ".ssh/id_rsa", kKeys},
        {home / ".ssh", kKeys},
        {elsewhere / "home-link/.ssh/id_rsa", kKeys},
        {home / ".gnupg", kKeys},
        {home / ".gnupg/private-keys-v1.d/key", kKeys},
        {home / ".pki/nssdb", kKeys},
        {home / ".local/share/keyrings/login.keyring", kKeys},
        {platform::homeTrash(), kKeys},
        {platform::homeTrash() / "files/old.iso", kKeys},
        {home / ".config", kNeeded},
        {home / ".local/state", kNeeded},
        {history, kOwn},
        {history.string() + "-wal", kOwn},
        {history.string() + "-shm", kOwn},
        {history.string() + "-journal", kOwn},
        {Paths::settingsFile(), kOwn},
        {Paths::settingsFile().parent_path(), kHolds},
        {Paths::configHome() / "Korvista/KorvistaWidgets.conf", kOwn},
        {AlertLog::defaultPath(), kOwn},
        {HangDetector::defaultPath(), kOwn},
        {CheckUpService::reportFile(), kOwn},
        {secrets, kOwn},
        {secrets.parent_path(), kOwn},
        {*WidgetStore::fileURL(WidgetStore::containerURL()), kOwn},
        {DiskIndexCache::home(DiskIndexCache::folder()).cacheURL, kOwn},
        {DiskIndexCache::folder(), kOwn},
        {Paths::applicationSupport(), kHolds},
        // Beside them, the user's own files go.
        {home / "Documents/report.pdf", std::nullopt},
        {home / ".cache/thumbnails", std::nullopt},
        {home / ".local/share/some-app", std::nullopt},
        {history.string() + ".old", std::nullopt},
        {Paths::applicationSupport() / "Freezes-old", std::nullopt},
    };
    const auto guard = TrashGuard::current();
    for (const auto& c : cases) EXPECT_EQ(guard.refusal(c.path), c.refusal) << c.path;
}

TEST(TrashGuard, EveryMoveToTrashAsksIt) {
    ScratchDir home;
    const auto key = home.file(".ssh/id_rsa", 100);
    const auto history = home.file("data/history.sqlite", 100);
    const auto wal = home.file("data/history.sqlite-wal", 100);
    const auto mine = home.file(".cache/mine/blob", 100);
    OwnStores own;
    // Only the database is registered. The refusal of the -wal file below therefore shows that the
    // side files follow from the database's path.
    own.addHistory(history);
    const TrashGuard guard(HomeFolders::of(home.path(), {}), own);

    // The clean-up: a key in the user's home was moved before, whatever its folder holds.
    const auto entry = [](const std::string& id, fs::path url) {
        CleanupEntry e;
        // Failures and movedIDs report this id, so each entry needs its own.
        e.item.id = id;
        e.item.title = id;
        e.item.urls = {std::move(url)};
        e.item.bytes = 100;
        return e;
    };
    // This call hands over only a home folder, not a guard, and must refuse keys all the same,
    // whether named as a file or by their folder.
    const auto cleaned = CleanupPlan::trash({entry("key", key), entry("keys", key.parent_path())},
                                            home.path(), {}, CleanupPlan::defaultMover(home.path()));
    EXPECT_EQ(cleaned.failures, (std::vector<CleanupTrashOutcome::Failure>{{"key", kKeys}, {"keys", kKeys}}));
    const auto stores =
        CleanupPlan::trash({entry("wal", wal), entry("data", history.parent_path()), entry("mine", mine)},
                           guard, {}, CleanupPlan::defaultMover(home.path()));
    // The failures are a vector, so they are compared in the order of the entries. A refusal does
    // not stop the batch: "mine" comes last and is still moved.
    EXPECT_EQ(stores.failures, (std::vector<CleanupTrashOutcome::Failure>{{"wal", kOwn}, {"data", kHolds}}));
    EXPECT_EQ(stores.movedIDs, (std::set<std::string>{"mine"}));

    // Apps' caches.
    const auto apps = StorageScanner::moveToTrash(
        {StorageLocation{key.parent_path().string(), StorageLocation::Kind::caches, 100, true},
         StorageLocation{history.string(), StorageLocation::Kind::applicationSupport, 100, true}},
        guard);
    EXPECT_EQ(apps.failures, (std::map<std::string, std::string>{{key.parent_path().string(), kKeys},
                                                                 {history.string(), kOwn}}));
    // Both locations claim 100 bytes, but neither was moved, so nothing counts as freed.
    EXPECT_EQ(apps.freed, 0u);
    for (const auto& p : {key, history, wal}) EXPECT_TRUE(fs::exists(p)) << p;
    // Its disappearance proves that the mover really moves files, so the survivors above were held
    // back by the guard.
    EXPECT_FALSE(fs::exists(mine));
}
