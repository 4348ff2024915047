#include "Platform/Base/FsRoot.hpp"

#include <algorithm>

#include "Platform/Base/Files.hpp"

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
    return readFile(path(absolute), limit);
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
