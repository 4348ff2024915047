#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Views/Settings/SettingsForm.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "KorvistaCore/Settings/SettingsBackup.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace korvista {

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

    QComboBox* intervalPickerForTests() const { return interval_; }
    QCheckBox* loginSwitchForTests() const { return login_; }
    QComboBox* presencePickerForTests() const { return presence_; }
    QLabel* presenceCaptionForTests() const { return presenceHint_; }
    QComboBox* accentPickerForTests() const { return accent_; }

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

}  // namespace korvista
