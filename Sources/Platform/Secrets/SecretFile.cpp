#include "Platform/Secrets/SecretFile.hpp"

#include "Platform/Base/Files.hpp"

namespace korvista::platform {

bool writeSecretFile(const std::filesystem::path& path, std::string_view bytes) {
    return saveFile(path, bytes, 0600);
}

}  // namespace korvista::platform
