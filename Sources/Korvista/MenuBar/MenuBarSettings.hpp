#pragma once

#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace korvista {

class PipelineServices;
class Defaults;
class MenuBarLayoutStatus;
class MonitorReader;
class SettingsPlaces;

// The editor of one tray item: only the rows that matter for its module, style and colour mode. It keeps
// no state beyond the item it shows and reports every change of it; rows come and go when the module, the
// style or the colour mode changes.
class ItemEditor final : public QWidget {
    Q_OBJECT
public:
    explicit ItemEditor(QWidget* parent = nullptr);

    void setItem(const MenuBarItemConfig& item);
    const MenuBarItemConfig& item() const { return item_; }

    // The editor's changes, as the controls make them (tests drive these).
    void setModule(MenuBarModule module);
    void setStyle(MenuBarStyle style);
    void setColorMode(MenuBarColorMode mode);
    void setFixedColor(const QColor& color);
    void editTimeZones(const QString& text);
    void finishTimeZones();

    // The labels of the rows shown, top to bottom (tests).
    QStringList rowLabelsForTests() const;
    QStringList styleEntriesForTests() const;
    QLineEdit* timeZoneFieldForTests() const { return timeZones_; }

signals:
    void changed(const MenuBarItemConfig& item);

private:
    void rebuild();
    void commit(bool rowsChange);

    MenuBarItemConfig item_;
    QFormLayout* form_;
    QComboBox* style_ = nullptr;
    QLineEdit* timeZones_ = nullptr;
};

// The Menu Bar pane: the live preview strip, the item list with add, remove and presets, the item editor,
// the layout, the strain warning and the notch section. Every change of the list is stored at once.
class MenuBarSettings final : public QWidget {
    Q_OBJECT
public:
    struct Context {
        Defaults& defaults;
        MonitorReader& monitor;
        PipelineServices& services;
        MenuBarLayoutStatus& status;
        const SettingsPlaces& places;
    };
    MenuBarSettings(Context context, QWidget* parent = nullptr);

    const std::vector<MenuBarItemConfig>& items() const { return items_; }
    const std::optional<std::string>& selection() const { return selection_; }

    // The pane's actions; each stores the list.
    void add(MenuBarModule module);
    void removeSelected();
    void move(const std::set<std::size_t>& offsets, std::size_t destination);
    void applyPreset(MenuBarItemConfig::Preset preset);
    void select(const std::optional<std::string>& id);
    void edit(const MenuBarItemConfig& item);
    void setLayout(const std::string& raw);

    // What shows (tests).
    QString layoutNoteTextForTests() const;  // empty without a note
    bool removeEnabledForTests() const;
    QString removeHelp() const;
    ItemEditor* editorForTests() const { return editor_; }

private:
    void save();
    void refreshList();
    void refreshNote();
    void refreshSide();

    Context ctx_;
    std::vector<MenuBarItemConfig> items_;
    std::optional<std::string> selection_;
    QWidget* strip_ = nullptr;
    QLabel* note_ = nullptr;
    QListWidget* list_ = nullptr;
    QToolButton* remove_ = nullptr;
    QStackedWidget* side_ = nullptr;
    ItemEditor* editor_ = nullptr;
    QComboBox* layout_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace korvista
