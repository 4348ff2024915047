#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace korvista {

// Replaces the file at `path` with `bytes` so that a reader sees either the old file or the whole new one:
// the bytes go to a temporary file in the same folder, which gets `mode`, is flushed to disk and renamed over
// the old file. On any failure the temporary file is removed, the old file stays as it was, and the result is
// false. The folder must exist.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace korvista
