#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvista::platform {

// The file that holds secrets when no Secret Service answers: readable by its owner only. It is read like
// every stored file, with loadStoredFile (Platform/Base/Files.hpp).

// Replaces the file as a whole: missing folders are created with mode 0700, the bytes go to a new 0600
// file in the same folder, which is flushed and renamed over the old one. False on any failure, leaving the
// old file as it was.
bool writeSecretFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvista::platform
