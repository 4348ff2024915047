#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "KorvistaCore/Settings/SettingsBackup.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace korvista {

class Defaults;

// A pane's column of sections: each a group with an optional header, a row per control (label at the
// leading edge, control at the trailing edge), and captions in the secondary colour.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

protected:
    QFormLayout* section(const std::string& header);
    QLabel* caption(QFormLayout* section, const std::string& text);
    // Adds a widget of another part of the application between the sections.
    void place(QWidget* widget);
    void finish();

private:
    QVBoxLayout* column_;
};

// The General pane: measuring, startup, the helper and check-up sections, the settings file, the accent.
class GeneralSettings final : public SettingsForm {
    Q_OBJECT
public:
    GeneralSettings(const SettingsEnvironment& env, QWidget* parent = nullptr);

    // The controls' actions, for the tests and the buttons.
    void chooseInterval(std::size_t choice);
    void setOpenAtLogin(bool on);
    void setPresence(AppPresence presence);
    // Export to and import from a chosen file; failures are shown in a message box and returned.
    std::optional<std::string> exportSettings(const std::string& file);
    // Reads the file on the background queue, then, back on the main thread, asks `confirm` (the message and
    // the detail; true to go on) before it replaces the settings, saves them and restarts. `finished` gets
    // the failure shown, if any; it is not called when the pane goes first.
    using Confirm = std::function<bool(const std::string&, const std::string&)>;
    using Finished = std::function<void(std::optional<std::string> failure)>;
    void importSettings(const std::string& file, Confirm confirm, Finished finished = {});

    QComboBox* intervalPicker() const { return interval_; }
    QCheckBox* loginSwitch() const { return login_; }
    QComboBox* presencePicker() const { return presence_; }
    QLabel* presenceCaption() const { return presenceHint_; }
    QComboBox* accentPicker() const { return accent_; }

private:
    void showFailure(const std::string& text);
    std::optional<std::string> importRead(const std::string& file,
                                          const std::variant<SettingsBackup::Entries, std::string>& read,
                                          const Confirm& confirm);

    SettingsEnvironment env_;
    QPushButton* importButton_ = nullptr;
    QComboBox* interval_ = nullptr;
    QCheckBox* login_ = nullptr;
    QComboBox* presence_ = nullptr;
    QLabel* presenceHint_ = nullptr;
    QComboBox* accent_ = nullptr;
};

// The Window pane: text size, density, opening page, chart span, sidebar pages and overview cards.
class WindowSettings final : public SettingsForm {
    Q_OBJECT
public:
    WindowSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent = nullptr);

    void setPageShown(const std::string& key, bool shown);
    void setCardShown(const std::string& card, bool shown);
    void moveCards(const std::set<std::size_t>& offsets, std::size_t destination);
    void resetOrder();
    QListWidget* cardList() const { return cards_; }

private:
    void rebuildCards();

    Defaults& defaults_;
    std::function<void()> changed_;
    QListWidget* cards_ = nullptr;
};

// The Units pane: temperature unit and network speed unit, applied to the figures at once.
class UnitsSettings final : public SettingsForm {
    Q_OBJECT
public:
    UnitsSettings(Defaults& defaults, QWidget* parent = nullptr);
    QComboBox* temperaturePicker() const { return temperature_; }
    QComboBox* networkPicker() const { return network_; }

private:
    QComboBox* temperature_ = nullptr;
    QComboBox* network_ = nullptr;
};

// The Performance pane: eleven switches with their cost and the period while no window is open. Every
// change sends "KorvistaPerformanceChanged" once.
class PerformanceSettings final : public SettingsForm {
    Q_OBJECT
public:
    PerformanceSettings(Defaults& defaults, std::function<void()> changed, QWidget* parent = nullptr);
    // The badge texts, top to bottom.
    std::vector<std::string> badges() const { return badges_; }
    QCheckBox* switchFor(const std::string& key) const;
    QComboBox* intervalPicker() const { return interval_; }

private:
    std::vector<std::pair<std::string, QCheckBox*>> switches_;
    std::vector<std::string> badges_;
    QComboBox* interval_ = nullptr;
};

// The Updates pane: the package manager updates the application, so the automatic check is off and cannot
// be switched on; the check command says so.
class UpdatesSettings final : public SettingsForm {
    Q_OBJECT
public:
    UpdatesSettings(Updates& updates, QWidget* parent = nullptr);
    QCheckBox* automaticSwitch() const { return automatic_; }
    QPushButton* checkButton() const { return check_; }

private:
    QCheckBox* automatic_ = nullptr;
    QPushButton* check_ = nullptr;
};

}  // namespace korvista
