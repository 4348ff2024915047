#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The shared words of the storage features: what kind a file is, how safe removing something is, and one
// thing offered for removal.
namespace korvista {

// A file's category, judged by its name's extension. Stored and sent as its text.
enum class FileKind { video, image, audio, archive, code, document, app, dataCache, other };

inline constexpr std::array kFileKindNames{std::pair{FileKind::video, std::string_view{"video"}},
                                           std::pair{FileKind::image, std::string_view{"image"}},
                                           std::pair{FileKind::audio, std::string_view{"audio"}},
                                           std::pair{FileKind::archive, std::string_view{"archive"}},
                                           std::pair{FileKind::code, std::string_view{"code"}},
                                           std::pair{FileKind::document, std::string_view{"document"}},
                                           std::pair{FileKind::app, std::string_view{"app"}},
                                           std::pair{FileKind::dataCache, std::string_view{"dataCache"}},
                                           std::pair{FileKind::other, std::string_view{"other"}}};
// Every case, in table order.
inline constexpr std::array allFileKinds{FileKind::video,   FileKind::image,     FileKind::audio,
                                         FileKind::archive, FileKind::code,      FileKind::document,
                                         FileKind::app,     FileKind::dataCache, FileKind::other};

std::string_view toString(FileKind kind);
// The kind of a file name by its lower-cased extension: "app" is an app, the table gives the rest, and
// anything unknown or without an extension is other.
FileKind classifyFileKind(std::string_view name);
void to_json(nlohmann::json& j, const FileKind& kind);
void from_json(const nlohmann::json& j, FileKind& kind);  // throws on any other text

// How safe it is to remove something. Stored and sent as its text.
enum class Safety { safeToClear, lookFirst, managedByMacOS };

inline constexpr std::array kSafetyNames{
    std::pair{Safety::safeToClear, std::string_view{"safeToClear"}},
    std::pair{Safety::lookFirst, std::string_view{"lookFirst"}},
    std::pair{Safety::managedByMacOS, std::string_view{"managedByMacOS"}}};
std::string_view toString(Safety safety);
void to_json(nlohmann::json& j, const Safety& safety);
void from_json(const nlohmann::json& j, Safety& safety);  // throws on any other text

// One thing offered for removal; `id` is its identity within its list.
struct ReclaimableItem {
    std::string id;
    std::string title;
    std::string location;                     // as shown to the user
    std::vector<std::filesystem::path> urls;  // what to remove to free the space
    uint64_t bytes = 0;
    Safety safety = Safety::lookFirst;
    std::string reason;
    std::optional<std::string> bundleID;

    friend bool operator==(const ReclaimableItem&, const ReclaimableItem&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::ReclaimableItem> {
    std::size_t operator()(const korvista::ReclaimableItem& v) const noexcept;
};
