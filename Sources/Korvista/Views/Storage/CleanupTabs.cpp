/*
 * Binds a callback to a model for as long as an object lives, and gives the page registry one
 * factory for each tab. A tab is built only when its factory is called with a parent.
 */
#include "Korvista/Views/Storage/CleanupTabs.hpp"

#include "Korvista/Views/Storage/CleanupTab.hpp"
#include "Korvista/Views/Storage/DuplicatesTab.hpp"
#include "Korvista/Views/Storage/SystemDataTab.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"

namespace korvista {

// The observers are kept by reference and used again in the destructor, so they must outlive the
// watch.
ModelWatch::ModelWatch(ModelObservers& observers, std::function<void()> changed)
    : observers_(observers), token_(observers.add(std::move(changed))) {}

ModelWatch::~ModelWatch() {
    observers_.remove(token_);
}

void registerCleanupViews(PageRegistry& pages, StorageServices& storage, DesktopActions& desktop,
                          Defaults& defaults, PageRequest& pageRequest, BackgroundQueue& background,
                          bool snapshotMode) {
    // The services are captured by reference and must live as long as the registry can build
    // pages.
    pages.registerPage("storage/cleanup", [&storage, &desktop, snapshotMode](QWidget* parent) {
        return new CleanupTab(storage, desktop, snapshotMode, parent);
    });
    pages.registerPage("storage/duplicates", [&storage, &desktop, &defaults, snapshotMode](QWidget* parent) {
        return new DuplicatesTab(storage, desktop, defaults, snapshotMode, parent);
    });
    pages.registerPage(
        "storage/systemData", [&storage, &desktop, &pageRequest, &background, snapshotMode](QWidget* parent) {
            return new SystemDataTab(storage, desktop, pageRequest, background, snapshotMode, parent);
        });
}

}  // namespace korvista
