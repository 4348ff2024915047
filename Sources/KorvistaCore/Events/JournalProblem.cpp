/*
 * Maps the outcome of a journal read to a sentence for display, with empty text standing for
 * success.
 */
#include "KorvistaCore/Events/JournalProblem.hpp"

namespace korvista::JournalProblem {

std::string why(platform::JournalReadStatus status) {
    switch (status) {
        case platform::JournalReadStatus::ok: return {};
        case platform::JournalReadStatus::cannotOpen:
            return "No journal files could be opened on this computer.";
        case platform::JournalReadStatus::unreadable:
            return "Only root and the members of the systemd-journal group may read the system journal.";
        case platform::JournalReadStatus::timedOut: return "Reading the journal took too long.";
    }
    // A status matching no case also gives empty text, which callers cannot tell from ok.
    return {};
}

}  // namespace korvista::JournalProblem
