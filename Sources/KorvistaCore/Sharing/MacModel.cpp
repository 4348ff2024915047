#include "KorvistaCore/Sharing/MacModel.hpp"

#include <array>
#include <utility>

namespace korvista {
namespace {

constexpr std::array kModelNames{std::pair{std::string_view{"MacBookPro"}, std::string_view{"MacBook Pro"}},
                                 std::pair{std::string_view{"MacBookAir"}, std::string_view{"MacBook Air"}},
                                 std::pair{std::string_view{"Macmini"}, std::string_view{"Mac mini"}},
                                 std::pair{std::string_view{"iMac"}, std::string_view{"iMac"}},
                                 std::pair{std::string_view{"MacStudio"}, std::string_view{"Mac Studio"}},
                                 std::pair{std::string_view{"MacPro"}, std::string_view{"Mac Pro"}}};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

}  // namespace

std::string macModelName(std::string_view identifier) {
    for (const auto& [prefix, name] : kModelNames)
        if (identifier.substr(0, prefix.size()) == prefix) return std::string(name);
    return "Mac";
}

std::string hardwareModelIdentifier(const platform::FsRoot& root) {
    const auto vendor = root.readLine("/sys/class/dmi/id/sys_vendor");
    const auto product = root.readLine("/sys/class/dmi/id/product_name");
    if (vendor && product && trimmed(*vendor).rfind("Apple", 0) == 0) {
        const std::string id = trimmed(*product);
        if (!id.empty()) return id;
    }
    if (const auto model = root.read("/proc/device-tree/model", 4096)) {
        std::string text = trimmed(model->substr(0, model->find('\0')));
        if (text.rfind("Apple ", 0) != 0) return {};
        text = text.substr(6);
        std::string id;
        for (const char c : text)
            if (c != ' ') id.push_back(c);
        return id;
    }
    return {};
}

std::string macModel(const platform::FsRoot& root) {
    return macModelName(hardwareModelIdentifier(root));
}

}  // namespace korvista
