#include "Platform/Base/KeptFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Base/Files.hpp"

namespace korvista::platform {

KeptFile::KeptFile(const FsRoot& root, std::string_view absolute) : root_(root), absolute_(absolute) {
    if (root_.isSystem()) fd_ = openSystemFile(absolute_.c_str());
}

std::optional<std::string> KeptFile::read(std::size_t limit) const {
    if (!fd_) return root_.read(absolute_, limit);
    // A file made of records may hand them out over several reads, so it ends only at a read of nothing.
    std::string out;
    char buffer[16384];
    while (out.size() < limit) {
        const ssize_t n = ::pread(fd_.get(), buffer, std::min(sizeof buffer, limit - out.size()),
                                  static_cast<off_t>(out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> KeptFile::readLine() const {
    auto text = read(65536);
    if (!text) return std::nullopt;
    if (const auto nl = text->find('\n'); nl != std::string::npos) text->resize(nl);
    return text;
}

}  // namespace korvista::platform
