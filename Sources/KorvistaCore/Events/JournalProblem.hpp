#pragma once

#include <string>

#include "Platform/Journal/Journal.hpp"

namespace korvista::JournalProblem {

// Why the journal could not be read, as one sentence for people; empty when it was read.
std::string why(platform::JournalReadStatus status);

}  // namespace korvista::JournalProblem
