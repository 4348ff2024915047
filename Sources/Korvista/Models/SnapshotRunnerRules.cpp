/*
 * Reads the optional settings of a run that renders pages to pictures, and names the file of each
 * page. An unset variable gives a default or none, and text that does not parse is handled the
 * same way except in the page list. pagePath checks the folder and the key before fileName turns
 * the key into a name.
 */
#include "Korvista/Models/SnapshotRunnerRules.hpp"

#include "Korvista/Models/SidebarPages.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::SnapshotRunnerRules {

const std::vector<std::string>& defaultPages() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> list = SidebarPages::splitKeys(
        "overview,metric:cpu,metric:memory,metric:gpu,metric:disk,metric:network,metric:energy,battery,"
        "sensors,"
        "projects,history,alerts,sound,diagnosis,startup,storage,weekly,automations,sleep,connections");
    return list;
}

std::vector<std::string> pages(const std::optional<std::string>& variable) {
    if (!variable) return defaultPages();
    // A variable that is set but empty gives an empty list here, not the default pages.
    return SidebarPages::splitKeys(*variable);
}

double seconds(const std::optional<std::string>& variable, double fallback) {
    if (!variable) return fallback;
    return parseDouble(*variable).value_or(fallback);
}

std::optional<std::pair<double, double>> windowSize(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    std::vector<double> numbers;
    std::string_view text = *variable;
    std::size_t start = 0;
    // "1200x800" gives two numbers; "1200x" takes one more pass over an empty piece, keeps one
    // number and so gives none.
    while (start <= text.size()) {
        const auto x = text.find('x', start);
        const auto end = x == std::string_view::npos ? text.size() : x;
        if (end > start)
            if (const auto n = parseDouble(text.substr(start, end - start))) numbers.push_back(*n);
        if (x == std::string_view::npos) break;
        start = x + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

std::optional<bool> dark(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    if (*variable == "dark") return true;
    if (*variable == "light") return false;
    return std::nullopt;
}

std::string fileName(std::string_view key) {
    std::string name(key);
    for (char& c : name)
        if (c == ':') c = '-';
    return name + ".png";
}

bool usableFolder(std::string_view folder) {
    return !folder.empty();
}

std::optional<std::string> pagePath(std::string_view folder, std::string_view key) {
    if (!usableFolder(folder)) return std::nullopt;
    // Any ".." refuses the key, even inside a name such as "a..b". A NUL would end the path early
    // in C file calls.
    if (key.find('/') != std::string_view::npos || key.find("..") != std::string_view::npos ||
        key.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(folder) + "/" + fileName(key);
}

}  // namespace korvista::SnapshotRunnerRules
