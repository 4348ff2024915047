#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace korvista {

// The places of the settings window that other parts of the application fill: a whole pane by its tag
// ("menuBar", "panel", "sharing") or a section of a pane by its name (the check-up section of the General
// pane, the notch section that closes the Menu Bar pane). The application context owns the one registry;
// a part registers its factory there once, before the window is first opened. Until a factory is
// registered, a pane shows its title on an empty page and a section is left out. Main thread only.
class SettingsPlaces {
public:
    // Makes the place's widget as a child of `parent`; called each time the pane that holds it is built.
    using Factory = std::function<QWidget*(QWidget* parent)>;

    static constexpr std::string_view menuBarPane = "menuBar";
    static constexpr std::string_view panelPane = "panel";
    static constexpr std::string_view sharingPane = "sharing";
    static constexpr std::string_view checkUpSection = "CheckUpSettingsSection";
    static constexpr std::string_view notchSection = "NotchSettingsSection";

    // A later registration for the same place replaces the earlier one.
    void registerPlace(std::string_view place, Factory factory);
    bool has(std::string_view place) const;
    // The place's widget, or nullptr while none is registered.
    QWidget* create(std::string_view place, QWidget* parent) const;

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace korvista
