#pragma once

#include <cstdint>

#include "Platform/Storage/BlockDevices.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista {

// A volume's size and free space, the one definition every card, the tray, korv, MCP and the widgets show,
// and the figures df gives: the size is every block of the file system, "free" is what an ordinary user can
// still write. The blocks the file system keeps for the superuser are neither used by the user's files nor
// free for them: they are `reserved`.
namespace DiskSpace {

struct Figures {
    std::uint64_t total = 0;     // f_blocks × f_frsize
    std::uint64_t free = 0;      // f_bavail × f_frsize
    std::uint64_t reserved = 0;  // (f_bfree − f_bavail) × f_frsize
    friend bool operator==(const Figures&, const Figures&) = default;
};

// From the file system's block counts in bytes: all blocks, the free ones (reserve included) and those an
// ordinary user may still use. A file system that reports more available than free (some network and FUSE
// ones) has no reserve.
Figures figures(std::uint64_t blocksBytes, std::uint64_t freeBytes, std::uint64_t availableBytes);
Figures figures(const platform::VolumeCapacity& capacity);
Figures figures(const platform::VolumeInfo& volume);

// The share of what users can fill that is filled, as df's Use%: used (every block but the free ones and the
// reserve) of used + free. The reserve counts neither way. No reading at all (nothing to fill) reads full.
double usedFraction(std::uint64_t total, std::uint64_t free, std::uint64_t reserved);

}  // namespace DiskSpace

}  // namespace korvista
