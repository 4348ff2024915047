#pragma once

#include <QWidget>
#include <cstdint>
#include <set>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"

class QCheckBox;
class QComboBox;
class QListWidget;

namespace korvista {

class AppSignals;
class Defaults;

// The settings page of the tray panel: which overview tiles show and in what order, how many busiest apps
// are listed, the panel's theme and which tabs show. It writes only settings; open panels follow at once.
// The tile list is read once when the page is made and written whole after every change.
class PanelSettings final : public QWidget {
    Q_OBJECT
public:
    // `appSignals`, when given, tell open panels after every change.
    explicit PanelSettings(Defaults& defaults, AppSignals* appSignals = nullptr, QWidget* parent = nullptr);

    const std::vector<PanelTile>& tiles() const { return tiles_; }

    // The page's edits; each stores its setting at once.
    void removeTile(PanelTile tile);
    void addTile(PanelTile tile);
    void moveTilesForTests(const std::set<std::size_t>& offsets, std::size_t destination);
    void resetTiles();
    void setBusyCount(std::int64_t count);
    void setTheme(PanelTheme theme);
    void setTabShown(MenuBarPanelTab tab, bool shown);

    // What the page shows (tests): the remove buttons that work, the "Add Tile" entries, the selected
    // busiest-apps and theme choices (-1: none), and the tab switches.
    std::vector<bool> removeEnabledForTests() const;
    std::vector<PanelTile> addEntries() const;
    int busyChoiceForTests() const;
    int themeChoiceForTests() const;
    std::vector<bool> tabSwitchesForTests() const;

private:
    void build();
    void rebuildTiles();
    void changed(bool tilesToo);

    Defaults& defaults_;
    AppSignals* signals_;
    std::vector<PanelTile> tiles_;
    QListWidget* list_ = nullptr;
    QComboBox* busy_ = nullptr;
    QComboBox* theme_ = nullptr;
    std::vector<QCheckBox*> tabBoxes_;
};

}  // namespace korvista
