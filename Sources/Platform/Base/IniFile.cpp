/*
 * Decides whether a settings file can be handed on: its bytes are scanned for control characters,
 * then its lines for INI shape, and the first problem found becomes the reason given to
 * keepDamagedFile. A missing file is only reported.
 */
#include "Platform/Base/IniFile.hpp"

#include <algorithm>

#include "Platform/Base/Files.hpp"

namespace korvista::platform {

std::optional<std::string> iniTextProblem(std::string_view bytes) {
    // An editor may have put a byte-order mark in front; QSettings reads past it.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    for (const char c : bytes) {
        // char may be signed, and UTF-8 bytes from 0x80 up would then be negative and fail the
        // test below.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return std::string("it holds bytes that are no text");
    }
    std::size_t number = 0;
    bool continued = false;
    for (std::size_t at = 0; at < bytes.size();) {
        // A last line without a newline gives npos, which min turns into the size; `at` then
        // passes the end and the loop stops.
        const auto end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const bool wasContinued = continued;
        // An odd number of backslashes at the end escapes the line break.
        std::size_t slashes = 0;
        while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
        // One trailing backslash continues the line, two are an escaped backslash and do not. This
        // is set before the skip below so that a continuation can itself be continued.
        continued = slashes % 2 == 1;
        if (wasContinued) continue;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        const char lead = line[first];
        if (lead == ';' || lead == '#' || line.find('=') != std::string_view::npos) continue;
        if (lead == '[' && line.find(']', first) != std::string_view::npos) continue;
        return "line " + std::to_string(number) + " is no setting";
    }
    return std::nullopt;
}

IniFileState checkIniFile(const std::filesystem::path& path, std::size_t limit) {
    const auto read = readOwnedFile(path, limit);
    std::string why;
    if (read) {
        const auto problem = iniTextProblem(read.bytes);
        if (!problem) return IniFileState::fine;
        why = *problem;
    } else {
        // Absence is normal, with nothing to move aside; other read errors count as damage.
        if (*read.error == ReadError::missing) return IniFileState::absent;
        why = std::string(toString(*read.error));
    }
    keepDamagedFile(path, why);
    return IniFileState::keptAside;
}

}  // namespace korvista::platform
