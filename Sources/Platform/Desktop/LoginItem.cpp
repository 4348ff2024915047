#include "Platform/Desktop/LoginItem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::platform {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path entryFile, std::string program)
    : file_(std::move(entryFile)), program_(std::move(program)) {}

std::optional<LoginItem> LoginItem::forThisProgram() {
    const auto config = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return LoginItem(*config / "autostart" / "Korvista.desktop", program.string());
}

std::string LoginItem::entry(std::string_view program) {
    // Inside double quotes, the desktop-entry rules escape " ` $ \ with a backslash, and the value's own
    // escaping doubles every backslash; a percent sign is a field code unless doubled.
    std::string exec = "\"";
    for (const char c : program) {
        if (c == '\\') {
            exec += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') exec += "\\\\";
        if (c == '%') {
            exec += "%%";
            continue;
        }
        exec += c;
    }
    exec += "\"";
    return "[Desktop Entry]\nType=Application\nName=Korvista\nComment=Korvista system monitor\nExec=" + exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::isEnabled() const {
    const auto read = readOwnedFile(file_, 64 * 1024);
    if (!read) return false;
    bool inEntry = false;
    std::size_t start = 0;
    const std::string& text = read.bytes;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line(
            ascii::trimmed(std::string_view(text).substr(start, end - start), ascii::kLineBlanks));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key(ascii::trimmed(std::string_view(line).substr(0, eq), ascii::kLineBlanks));
        const std::string value(ascii::trimmed(std::string_view(line).substr(eq + 1), ascii::kLineBlanks));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::optional<std::string> LoginItem::enable() const {
    // The autostart folder is the desktop's, readable as usual: made 0700 only when missing.
    if (!createFolders(file_.parent_path())) return reason(errno);
    if (!writeFileAtomically(file_, entry(program_), 0644)) return reason(errno);
    return std::nullopt;
}

std::optional<std::string> LoginItem::disable() const {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return reason(errno);
    return std::nullopt;
}

}  // namespace korvista::platform
