#include "Platform/Desktop/UserDirs.hpp"

#include <utility>

#include "Platform/Base/FsRoot.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

std::string joined(const std::string& home, std::string_view name) {
    std::string out = home;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The shell-style quoted value of a line: "\" escapes the next character.
std::string unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

UserDirs parseUserDirs(std::string_view text, const std::string& home) {
    UserDirs dirs{joined(home, "Desktop"),   joined(home, "Downloads"), joined(home, "Documents"),
                  joined(home, "Music"),     joined(home, "Pictures"),  joined(home, "Public"),
                  joined(home, "Templates"), joined(home, "Videos")};
    const std::pair<std::string_view, std::string*> keys[] = {
        {"XDG_DESKTOP_DIR", &dirs.desktop},     {"XDG_DOWNLOAD_DIR", &dirs.download},
        {"XDG_DOCUMENTS_DIR", &dirs.documents}, {"XDG_MUSIC_DIR", &dirs.music},
        {"XDG_PICTURES_DIR", &dirs.pictures},   {"XDG_PUBLICSHARE_DIR", &dirs.publicShare},
        {"XDG_TEMPLATES_DIR", &dirs.templates}, {"XDG_VIDEOS_DIR", &dirs.videos}};
    for (const auto rawLine : text::lines(text)) {
        const auto line = text::trim(rawLine);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = text::trim(line.substr(0, equals));
        std::string value = unquote(text::trim(line.substr(equals + 1)));
        if (value.starts_with("$HOME")) {
            const std::string_view rest = std::string_view(value).substr(5);
            if (rest.empty())
                value = home;
            else if (rest.front() == '/')
                value = joined(home, rest.substr(1));
            else
                continue;  // "$HOMEfoo" names no folder of the home
        } else if (value.empty() || value.front() != '/') {
            continue;
        }
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        for (const auto& [name, field] : keys)
            if (key == name) *field = value;
    }
    return dirs;
}

UserDirs readUserDirs(const std::string& home, const std::string& configHome) {
    const auto text = FsRoot::system().read(joined(configHome, "user-dirs.dirs"), 1 << 20);
    return parseUserDirs(text ? *text : std::string_view{}, home);
}

}  // namespace korvista::platform
