#include "WidgetData/WidgetStore.hpp"

#include <string>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::WidgetStore {

namespace fs = std::filesystem;

namespace {

// Generous for a snapshot with its icons, yet a bound on a file that is not one.
constexpr std::size_t kReadLimit = std::size_t{64} << 20;

}  // namespace

std::optional<fs::path> containerURL() {
    auto base = platform::xdgBaseFolder("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / appGroup;
}

std::optional<fs::path> fileURL(const std::optional<fs::path>& container) {
    if (!container) return std::nullopt;
    return *container / fileName;
}

std::optional<WidgetSnapshot> read(const std::optional<fs::path>& file) noexcept {
    if (!file) return std::nullopt;
    try {
        // The app replaces the file at every publish, so a damaged one is simply read as none.
        const auto read = platform::readOwnedFile(*file, kReadLimit);
        if (!read) return std::nullopt;
        return WidgetSnapshot::decode(read.bytes);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace korvista::WidgetStore
