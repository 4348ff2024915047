#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FsRoot.hpp"

namespace korvista::platform {

// A kernel file (/proc, /sys) that is read over and over: on the system's own root it stays open and each
// reading starts again at its beginning, where the kernel builds the text afresh, sparing the lookup, open
// and close of every reading. Under any other root (a copy of those trees) the file is opened for each
// reading, so one that is replaced shows. Readings may come from several threads at once.
class KeptFile {
public:
    KeptFile(const FsRoot& root, std::string_view absolute);
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The whole file, or nothing when it cannot be read; at most `limit` bytes.
    std::optional<std::string> read(std::size_t limit = 16 << 20) const;
    // Its first line without the newline, or nothing.
    std::optional<std::string> readLine() const;

private:
    FsRoot root_;
    std::string absolute_;
    FileDescriptor fd_;
};

}  // namespace korvista::platform
