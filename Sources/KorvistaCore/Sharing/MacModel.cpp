/*
 * Turns the platform's hardware model identifier into display text, with "Computer" standing in
 * for an empty one.
 */
#include "KorvistaCore/Sharing/MacModel.hpp"

#include "Platform/Base/Host.hpp"

namespace korvista {

std::string macModelName(std::string_view identifier) {
    return identifier.empty() ? "Computer" : std::string(identifier);
}

std::string macModel(const platform::FsRoot& root) {
    return macModelName(platform::hardwareModelIdentifier(root));
}

}  // namespace korvista
