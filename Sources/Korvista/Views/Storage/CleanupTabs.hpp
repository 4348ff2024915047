#pragma once

// What the Storage page's Clean up, Duplicates and System Data tabs share: a watch on their model, and
// their registration.

#include <functional>

#include "Korvista/Models/Storage/CleanupModel.hpp"

namespace korvista {

class BackgroundQueue;
class Defaults;
class DesktopActions;
class PageRegistry;
class PageRequest;
class StorageServices;

// Redraws a widget whenever a model tells its observers, for as long as the widget lives.
class ModelWatch {
public:
    ModelWatch(ModelObservers& observers, std::function<void()> changed);
    ~ModelWatch();
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

private:
    ModelObservers& observers_;
    ModelObservers::Token token_;
};

// Registers the three tabs with the Storage page.
void registerCleanupViews(PageRegistry& pages, StorageServices& storage, DesktopActions& desktop,
                          Defaults& defaults, PageRequest& pageRequest, BackgroundQueue& background,
                          bool snapshotMode);

}  // namespace korvista
