/*
 * Looks up the title, colour and symbol of a file kind in one fixed table, so the three attributes
 * of a kind stay together in one row.
 */
#include "Korvista/Models/Storage/FileKindStyle.hpp"

#include <array>

namespace korvista {

namespace FileKindStyle {

namespace {
struct Style {
    FileKind kind;
    const char* title;
    NamedColor color;
    const char* symbol;
};
constexpr std::array kStyles{
    Style{FileKind::video, "Video", NamedColor::purple, "film"},
    Style{FileKind::image, "Images", NamedColor::pink, "photo"},
    Style{FileKind::audio, "Audio", NamedColor::red, "music.note"},
    Style{FileKind::archive, "Archives", NamedColor::brown, "archivebox"},
    Style{FileKind::code, "Code", NamedColor::blue, "chevron.left.forwardslash.chevron.right"},
    Style{FileKind::document, "Documents", NamedColor::teal, "doc.text"},
    Style{FileKind::app, "Apps", NamedColor::indigo, "app.dashed"},
    Style{FileKind::dataCache, "Data & caches", NamedColor::orange, "cylinder.split.1x2"},
    Style{FileKind::other, "Other", NamedColor::gray, "doc"},
};
// Searches the rows in order; a kind without a row falls through to the last one, so the row for
// other has to stay at the end. The reference points into static storage and stays valid.
const Style& styleOf(FileKind kind) {
    for (const auto& s : kStyles)
        if (s.kind == kind) return s;
    return kStyles.back();
}
}  // namespace

std::string title(FileKind kind) {
    return styleOf(kind).title;
}
NamedColor color(FileKind kind) {
    return styleOf(kind).color;
}
std::string symbol(FileKind kind) {
    return styleOf(kind).symbol;
}

}  // namespace FileKindStyle

}  // namespace korvista
