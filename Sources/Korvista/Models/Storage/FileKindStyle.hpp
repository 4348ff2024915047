#pragma once

#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/StorageVocabulary.hpp"

// Each kind of file's title, colour and symbol, the same in every storage view.
namespace korvista::FileKindStyle {
std::string title(FileKind kind);
NamedColor color(FileKind kind);
std::string symbol(FileKind kind);
}  // namespace korvista::FileKindStyle
