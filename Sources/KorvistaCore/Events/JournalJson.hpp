#pragma once

#include <string_view>
#include <vector>

#include "Platform/Journal/Journal.hpp"

namespace korvista {

// The lines of `journalctl -o json` (one object per line) as journal entries. A value journalctl wrote as
// an array of byte values (binary data) is decoded to its bytes; an array of values (a field given twice)
// keeps its first value; null values, and lines that are not objects with a __REALTIME_TIMESTAMP, are
// skipped.
std::vector<platform::JournalEntry> parseJournalJsonForTests(std::string_view text);

}  // namespace korvista
