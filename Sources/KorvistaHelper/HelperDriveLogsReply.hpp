#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"
#include "Platform/Helper/HelperSocket.hpp"

namespace korvista::helper {

// The NVMe namespaces the helper reads the log pages of: the whole disks under /sys/block whose names are a
// namespace's, found by the helper itself. A client never names a device or a path.
std::vector<std::string> nvmeNamespaces(const platform::FsRoot& root = platform::FsRoot::system());

// The reply to the drive-logs request, one device a step: every namespace's page that could be read.
class DriveLogsReply final : public platform::FrameWork {
public:
    // Reads one page from a device node's path; tests give their own.
    using PageReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& devicePath)>;
    explicit DriveLogsReply(const platform::FsRoot& root = platform::FsRoot::system(), PageReader read = {});
    bool advance(platform::Deadline until) override;
    std::optional<std::string> reply() override;

private:
    platform::FsRoot root_;
    PageReader read_;
    std::vector<std::string> devices_;
    std::size_t next_ = 0;
    std::map<std::string, std::vector<std::uint8_t>> pages_;
};

}  // namespace korvista::helper
