#include "Platform/Base/FsRoot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvista::platform {

const FsRoot& FsRoot::system() {
    static const FsRoot root;
    return root;
}

std::filesystem::path FsRoot::path(std::string_view absolute) const {
    if (base_.empty()) return std::filesystem::path(absolute);
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    return base_ / std::filesystem::path(absolute);
}

std::optional<std::string> FsRoot::read(std::string_view absolute, std::size_t limit) const {
    // Plain read(2): procfs files report size 0, so the size cannot be asked first.
    const int fd = ::open(path(absolute).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> FsRoot::readLine(std::string_view absolute) const {
    auto text = read(absolute, 65536);
    if (!text) return std::nullopt;
    if (const auto nl = text->find('\n'); nl != std::string::npos) text->resize(nl);
    return text;
}

std::optional<std::string> FsRoot::readLink(std::string_view absolute) const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path(absolute), ec);
    if (ec) return std::nullopt;
    return target.string();
}

std::vector<std::string> FsRoot::list(std::string_view absolute) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path(absolute), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool FsRoot::exists(std::string_view absolute) const {
    std::error_code ec;
    return std::filesystem::exists(path(absolute), ec);
}

}  // namespace korvista::platform
