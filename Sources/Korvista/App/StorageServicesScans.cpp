// Per-app storage: the scan of every app's folders, off the main thread, and the list it leaves.

#include "Korvista/App/StorageServices.hpp"
#include "KorvistaCore/Storage/AppStorageList.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

void StorageServices::scanStorage() {
    if (storageProgress()) return;  // a scan runs already
    storageScanner_ =
        engines_.makeStorageScanner ? engines_.makeStorageScanner() : std::make_shared<StorageScanner>();
    storageProgress.publish(std::pair<double, std::string>{0, ""});
    const auto scanner = storageScanner_;
    detached([this, scanner] {
        auto result = scanner->scan([this](double fraction, const std::string& item) {
            onMain([this, fraction, item] {
                // A report that arrives after the scan published its list is dropped.
                if (!storageProgress()) return;
                storageProgress.publish(std::pair{fraction, item});
            });
        });
        onMain([this, result = std::move(result)] {
            // The list and the moment first, so a view told the scan ended finds them.
            storageScannedAt.publish(now());
            storage.publish(AppStorageList::deduplicated(result, standardizedPath(Paths::home()).string()));
            storageProgress.publish(std::nullopt);
        });
    });
}

void StorageServices::didTrash(const std::set<std::string>& paths) {
    auto after = AppStorageList::withoutTrashed(storage(), paths);
    if (after == storage()) return;
    storage.publish(std::move(after));
}

}  // namespace korvista
