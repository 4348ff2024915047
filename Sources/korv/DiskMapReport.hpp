#pragma once

#include <string>
#include <vector>

namespace korvista::korv {

// "--diskmap [folder]": builds a disk index of the folder (the current one when no folder follows the flag),
// times a save and load of it through a private temporary file, and prints the folder's total, its 15 largest
// entries, the bytes per kind and the 5 largest files. `args` are the words after the program path. Always 0:
// a folder that is missing, not a folder, not readable, or one of the kernel's virtual file systems (/proc,
// /sys, /dev, not entered) gives the map of its root alone.
int runDiskMapReport(const std::vector<std::string>& args);

}  // namespace korvista::korv
