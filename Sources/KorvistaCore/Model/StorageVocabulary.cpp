/*
 * Sorts file names into kinds by their extension and carries kinds and safety grades to and from
 * JSON text. Classification cuts the extension out of the name, lower-cases it and looks it up in
 * a hash map built from the space-separated lists. Writing and reading an enumeration go through
 * the same name table, so a text that one direction produces is a text the other accepts.
 */
#include "KorvistaCore/Model/StorageVocabulary.hpp"

#include <unordered_map>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

// Later rows would win on a repeated extension; none repeats.
constexpr std::array<std::pair<FileKind, std::string_view>, 7> kExtensionLists{{
    {FileKind::video, "mov mp4 m4v mkv avi webm mpg mpeg mts m2ts braw r3d prores 3gp"},
    {FileKind::image,
     "jpg jpeg png heic heif gif tiff tif bmp webp raw cr2 cr3 nef arw dng raf orf psd ai svg exr"},
    {FileKind::audio, "mp3 m4a aac wav aif aiff flac alac ogg opus caf logicx band"},
    {FileKind::archive,
     "zip tar gz tgz bz2 xz 7z rar dmg pkg mpkg iso xip sparseimage sparsebundle cdr ipa apk"},
    {FileKind::code,
     "swift c h m mm cpp hpp cc rs go py rb js mjs cjs ts tsx jsx java kt kts cs php sh zsh lua dart scala "
     "json yml "
     "yaml toml xml html css scss o a dylib so class jar wasm"},
    {FileKind::document, "pdf doc docx pages key numbers xls xlsx ppt pptx txt rtf md csv epub odt ods"},
    {FileKind::dataCache, "db sqlite sqlite3 sqlite-wal sqlite-shm realm cache log plist ldb sst blob"},
}};

// The map is built on the first call and only read afterwards. Its keys are views into the string
// literals of kExtensionLists, which live as long as the program, so no key can dangle.
const std::unordered_map<std::string_view, FileKind>& byExtension() {
    static const auto table = [] {
        std::unordered_map<std::string_view, FileKind> map;
        for (const auto& [kind, list] : kExtensionLists) {
            std::size_t start = 0;
            while (start < list.size()) {
                auto end = list.find(' ', start);
                // The last word has no space after it. In "db sqlite", the first pass takes 0 to
                // 2, the second starts at 3, finds no space and ends at 9; start then becomes 10
                // and the loop stops.
                if (end == std::string_view::npos) end = list.size();
                if (end > start) map.insert_or_assign(list.substr(start, end - start), kind);
                start = end + 1;
            }
        }
        return map;
    }();
    return table;
}

// The text after the last "." of the last path component, lower-cased; empty when there is no dot.
std::string pathExtension(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    // Only the last component may supply the dot: "/a.b/c" has no extension. Trailing slashes went
    // first, so a directory given as "Foo.app/" still yields "app".
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // The last dot decides, so "a.tar.gz" gives "gz" and the hidden file ".zip" gives "zip".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii::lowered(name.substr(dot + 1));
}

}  // namespace

std::string_view toString(FileKind kind) {
    return record::textOf(kFileKindNames, kind);
}

FileKind classifyFileKind(std::string_view name) {
    const auto ext = pathExtension(name);
    // Tested apart because none of the extension lists holds "app".
    if (ext == "app") return FileKind::app;
    const auto& table = byExtension();
    const auto found = table.find(ext);
    return found == table.end() ? FileKind::other : found->second;
}

void to_json(nlohmann::json& j, const FileKind& kind) {
    j = std::string(toString(kind));
}

void from_json(const nlohmann::json& j, FileKind& kind) {
    // decodeCase throws before the assignment, so a rejected text leaves `kind` as it was.
    kind = record::decodeCase(j, kFileKindNames, "FileKind");
}

std::string_view toString(Safety safety) {
    return record::textOf(kSafetyNames, safety);
}

void to_json(nlohmann::json& j, const Safety& safety) {
    j = std::string(toString(safety));
}

void from_json(const nlohmann::json& j, Safety& safety) {
    safety = record::decodeCase(j, kSafetyNames, "Safety");
}

}  // namespace korvista

std::size_t std::hash<korvista::ReclaimableItem>::operator()(
    const korvista::ReclaimableItem& v) const noexcept {
    // These are the same fields that equality compares, so equal items hash alike; a new field
    // that equality ignores must stay out.
    return korvista::record::hashFields(v.id, v.title, v.location, v.urls, v.bytes, toString(v.safety),
                                        v.reason, v.bundleID);
}
