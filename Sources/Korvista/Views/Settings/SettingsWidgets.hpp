#pragma once

#include <QString>
#include <string_view>

namespace korvista::SettingsWidgets {

// A text of the rules as Qt's string.
inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace korvista::SettingsWidgets
