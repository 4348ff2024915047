// Per-app storage: the scan of every app's folders, off the main thread, and the list it leaves.

#include "Korvista/App/StorageServices.hpp"
#include "KorvistaCore/Storage/AppStorageList.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

void StorageServices::scanStorage() {
    if (storageProgress_) return;  // a scan runs already
    storageScanner_ = env_.engines.makeStorageScanner ? env_.engines.makeStorageScanner()
                                                      : std::make_shared<StorageScanner>();
    storageProgress_ = std::pair<double, std::string>{0, ""};
    emit storageProgressChanged();
    const auto scanner = storageScanner_;
    detached([this, scanner] {
        auto result = scanner->scan([this](double fraction, const std::string& item) {
            onMain([this, fraction, item] {
                // A report that arrives after the scan published its list is dropped.
                if (!storageProgress_) return;
                storageProgress_ = std::pair{fraction, item};
                emit storageProgressChanged();
            });
        });
        onMain([this, result = std::move(result)] {
            storage_ = AppStorageList::deduplicated(result, standardizedPath(Paths::home()).string());
            storageProgress_.reset();
            storageScannedAt_ = now();
            emit storageChanged();
            emit storageProgressChanged();
        });
    });
}

void StorageServices::didTrash(const std::set<std::string>& paths) {
    auto after = AppStorageList::withoutTrashed(storage_, paths);
    if (after == storage_) return;
    storage_ = std::move(after);
    emit storageChanged();
}

}  // namespace korvista
