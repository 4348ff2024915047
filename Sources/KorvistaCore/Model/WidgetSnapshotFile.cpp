/*
 * Turns a widget snapshot into compact JSON text and saves it to a file, with a failed save thrown
 * as an exception.
 */
#include "KorvistaCore/Model/WidgetSnapshotFile.hpp"

#include <cerrno>
#include <system_error>

#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::WidgetSnapshotFile {

std::string encode(const WidgetSnapshot& snapshot) {
    return json::write(nlohmann::json(snapshot), false, json::Text::repaired);
}

void write(const WidgetSnapshot& snapshot, const std::filesystem::path& file) {
    const std::string bytes = encode(snapshot);
    // EIO stands in when errno is 0, which would read as success.
    if (!platform::saveFile(file, bytes))
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot write " + file.string());
}

}  // namespace korvista::WidgetSnapshotFile
