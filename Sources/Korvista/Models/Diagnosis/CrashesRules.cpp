/*
 * Words the crash and freeze list: its loading note, the button that unfolds it, the lines under
 * each app and the note about an unreadable journal. trailing() and journalNote() both depend on
 * the loaded flag and exclude each other, as one speaks before loading ends and the other after.
 */
#include "Korvista/Models/Diagnosis/CrashesRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Diagnosis/DiagnosisRulesParts.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista::DiagnosisRules {

namespace Crashes {

std::optional<std::string> trailing(bool loaded) {
    if (loaded) return std::nullopt;
    return "reading…";
}

std::string showAllTitle(std::size_t total, bool showAll) {
    return showAll ? "Show fewer"
                   : "Show all " + Format::counted(static_cast<std::int64_t>(total), "app", "apps");
}

std::vector<std::string> lines(const CrashSummary& s, const Dates& dates) {
    std::vector<std::string> out;
    if (s.crashes30 >= 1)
        out.push_back("Crashes: " + whole(s.crashes7) + " in 7 days, " + whole(s.crashes30) + " in 30 days");
    if (s.hangs30 >= 1)
        out.push_back("Freezes: " + whole(s.hangs7) + " in 7 days, " + whole(s.hangs30) + " in 30 days");
    // This line is added without a condition, so the result is never empty. With 1 crash in 7
    // days, 3 in 30 and no freezes, the lines are "Crashes: 1 in 7 days, 3 in 30 days" and "Last
    // crash: …".
    out.push_back(std::string("Last ") + (s.lastKind == CrashReport::Kind::hang ? "freeze" : "crash") + ": " +
                  abbreviatedDateTime(s.lastDate, dates));
    return out;
}

std::optional<std::string> journalNote(bool loaded, const std::string& why) {
    if (!loaded || why.empty()) return std::nullopt;
    return "Crashes recorded in the system journal could not be read. " + why;
}

}  // namespace Crashes

}  // namespace korvista::DiagnosisRules
