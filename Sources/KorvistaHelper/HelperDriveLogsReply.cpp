/*
 * Gathers the SMART log pages of the machine's NVMe namespaces for one request: the constructor
 * fixes the device list, repeated advance calls read the pages, and reply encodes what was
 * gathered.
 */
#include "KorvistaHelper/HelperDriveLogsReply.hpp"

#include <algorithm>
#include <chrono>

#include "HelperShared/HelperDriveLogs.hpp"
#include "Platform/Storage/NvmeSmart.hpp"

namespace korvista::helper {

std::vector<std::string> nvmeNamespaces(const platform::FsRoot& root) {
    std::vector<std::string> out;
    for (const auto& name : root.list("/sys/block"))
        if (HelperDriveLogs::isNamespaceName(name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

DriveLogsReply::DriveLogsReply(const platform::FsRoot& root, PageReader read)
    : root_(root), read_(std::move(read)), devices_(nvmeNamespaces(root)) {
    if (!read_) read_ = [](const std::string& path) { return platform::readNvmeSmartLog(path); };
}

bool DriveLogsReply::advance(platform::Deadline until) {
    while (next_ < devices_.size()) {
        const auto& device = devices_[next_++];
        // A page that cannot be read or has another size is skipped, so its device is simply
        // missing from the reply.
        if (auto page = read_(root_.path("/dev/" + device).string());
            page && page->size() == platform::kNvmeSmartLogSize)
            pages_[device] = std::move(*page);
        // Checked after the read, so even a deadline already past moves one device on.
        if (std::chrono::steady_clock::now() >= until) break;
    }
    return next_ == devices_.size();
}

std::optional<std::string> DriveLogsReply::reply() {
    return HelperDriveLogs::encode(pages_);
}

}  // namespace korvista::helper
