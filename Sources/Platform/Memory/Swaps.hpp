#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The swap areas in use, as /proc/swaps lists them.
namespace korvista::platform {

struct SwapArea {
    std::string path;  // the swap file or device, escapes undone
    bool isFile = false;
    std::uint64_t size = 0;  // bytes
    std::uint64_t used = 0;  // bytes
    friend bool operator==(const SwapArea&, const SwapArea&) = default;
};

// The rows of /proc/swaps (a header line, then "Filename Type Size Used Priority" with sizes in KiB).
std::vector<SwapArea> parseSwaps(std::string_view text);
// /proc/swaps under `root`; empty when it cannot be read.
std::vector<SwapArea> readSwapAreas(const FsRoot& root = FsRoot::system());

// The swap file the machine hibernates to: the kernel resumes from a device (/sys/power/resume) at an offset
// (/sys/power/resume_offset), which is a file's when it is not 0, and one swap file in use lies on that
// device. Absent when the machine resumes from a partition or not at all, or no single file matches.
std::optional<std::string> hibernationFile(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
