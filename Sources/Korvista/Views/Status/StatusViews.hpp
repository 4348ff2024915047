#pragma once

#include <QScrollArea>
#include <QWidget>

#include "KorvistaCore/Status/StartupItems.hpp"

class QVBoxLayout;
class QLabel;
class QCheckBox;
class QLineEdit;

namespace korvista {

class PageRegistry;
class Defaults;
class DesktopActions;
class BackupService;
class PrivacyService;
class SecurityService;
class StartupItemsService;

// The Startup Items page: the services and login apps that start by themselves, grouped by owner, with
// the leftovers of deleted apps.
class StartupItemsView final : public QScrollArea {
public:
    StartupItemsView(StartupItemsService& startup, DesktopActions& desktop, Defaults& defaults,
                     QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* row(const StartupItem& item, QWidget* parent);
    void apply(const StartupItem& item, bool enabled);
    void askTrash(const StartupItem& item);
    void showError(const std::optional<std::string>& error);

    StartupItemsService& startup_;
    DesktopActions& desktop_;
    Defaults& defaults_;
    QVBoxLayout* column_;
    QLabel* title_;
    QLabel* subtitle_;
    QCheckBox* showApple_;
    QLineEdit* search_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
};

// The system's status topics the page and the cards show.
struct StatusTopics {
    StartupItemsService& startupItems;
    SecurityService& security;
    BackupService& backups;
    PrivacyService& privacy;
};

// Registers the page "startup" and the Overview's cards "PrivacyBanner" and "OverviewStatusCards".
void registerStatusViews(PageRegistry& pages, const StatusTopics& status, DesktopActions& desktop,
                         Defaults& defaults);

}  // namespace korvista
