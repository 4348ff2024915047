#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvista::platform {

// The application's login item: an XDG autostart entry whose Exec= starts this program at login. Its state
// is read from the entry itself, so a change made outside the application shows the next time it is read.
class LoginItem {
public:
    LoginItem(std::filesystem::path entryFile, std::string program);
    // $XDG_CONFIG_HOME/autostart/Korvista.desktop for the running program; none without a home.
    static std::optional<LoginItem> forThisProgram();

    // A regular file at the entry's place that neither hides itself (Hidden=true) nor is switched off
    // (X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;
    // Writes the entry (the autostart folder is made when missing). The reason when it cannot.
    std::optional<std::string> enable() const;
    // Removes the entry; nothing to remove is no failure. The reason when it cannot.
    std::optional<std::string> disable() const;

    // The entry's text for a program: its path quoted as the desktop-entry rules want.
    static std::string entry(std::string_view program);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::string program_;
};

}  // namespace korvista::platform
