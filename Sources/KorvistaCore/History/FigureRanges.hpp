#pragma once

// The physical ranges of the figures the program records, the bounds past which a figure from outside (a
// stored row, the helper's reply) cannot be true. Wide enough that no real machine's figure falls outside.

#include <cstdint>

namespace korvista::history {

inline constexpr double kMostShare = 101;            // percent of the whole, with rounding's slack
inline constexpr double kMostBytesPerSecond = 1e13;  // 10 TB/s: beyond any bus, drive array or link
inline constexpr double kMostMemoryBytes = 0x1p52;   // 4 PiB: all that 52 bits of physical address reach
inline constexpr double kMostWatts = 1e5;            // beyond what any one computer draws
inline constexpr double kMostProcesses = 4'194'304;  // the kernel's highest pid limit
// An app's graphics share adds up its processes' shares, each a card's whole at most: a hundred such.
inline constexpr double kMostGraphicsShare = 100 * kMostShare;

// The earliest stamp a row can have: no clock of a running program reads before 1970.
inline constexpr std::int64_t kEarliestStamp = 0;

// The most percent of one processor an app or a process can use here: every processor of the machine, with
// some slack.
double mostProcessorPercent();

}  // namespace korvista::history
