#include "Platform/Storage/NvmeSmart.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::platform {

std::optional<std::vector<std::uint8_t>> readNvmeSmartLog(const std::string& devicePath) {
    const FileDescriptor fd(::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Only device nodes take the command; anything else is not asked.
    if (::fstat(fd.get(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return std::nullopt;
    std::vector<std::uint8_t> page(kNvmeSmartLogSize, 0);
    nvme_admin_cmd command{};
    command.opcode = 0x02;       // Get Log Page
    command.nsid = 0xffffffffu;  // the controller as a whole
    command.addr = reinterpret_cast<std::uintptr_t>(page.data());
    command.data_len = static_cast<std::uint32_t>(page.size());
    // Dwords to read minus one in the upper half, the log page identifier in the lowest byte.
    command.cdw10 = ((static_cast<std::uint32_t>(page.size() / 4) - 1) << 16) | 0x02;
    command.timeout_ms = 5000;
    const int status = ::ioctl(fd.get(), NVME_IOCTL_ADMIN_CMD, &command);
    // A positive status is the controller's own error for the command.
    if (status != 0) return std::nullopt;
    return page;
}

}  // namespace korvista::platform
