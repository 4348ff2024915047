#include "KorvistaCore/Sharing/MacModel.hpp"

#include <array>
#include <utility>

#include "Platform/Base/Host.hpp"

namespace korvista {
namespace {

// The marketing names of the other platform's models, shown only as the model such a peer reports of itself.
constexpr std::array kModelNames{std::pair{std::string_view{"MacBookPro"}, std::string_view{"MacBook Pro"}},
                                 std::pair{std::string_view{"MacBookAir"}, std::string_view{"MacBook Air"}},
                                 std::pair{std::string_view{"Macmini"}, std::string_view{"Mac mini"}},
                                 std::pair{std::string_view{"iMac"}, std::string_view{"iMac"}},
                                 std::pair{std::string_view{"MacStudio"}, std::string_view{"Mac Studio"}},
                                 std::pair{std::string_view{"MacPro"}, std::string_view{"Mac Pro"}}};

}  // namespace

std::string macModelName(std::string_view identifier) {
    for (const auto& [prefix, name] : kModelNames)
        if (identifier.substr(0, prefix.size()) == prefix) return std::string(name);
    return "Computer";
}

std::string macModel(const platform::FsRoot& root) {
    return macModelName(platform::hardwareModelIdentifier(root));
}

}  // namespace korvista
