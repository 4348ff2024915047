#include "Platform/Secrets/SecretFile.hpp"

#include "Platform/Base/Files.hpp"

namespace korvista::platform {

std::optional<std::string> readSecretFile(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = readFile(path, limit + 1, /*followLink=*/false);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return bytes;
}

bool writeSecretFile(const std::filesystem::path& path, std::string_view bytes) {
    return saveFile(path, bytes, 0600);
}

}  // namespace korvista::platform
