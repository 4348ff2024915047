/*
 * Decides whether the indexing card shows and words its lines and the rebuild question. The caller
 * keeps the moment indexing stopped: it passes the old value through lastBusy along with the
 * previous and current state, then hands the result to showsCard. The functions themselves keep no
 * state.
 */
#include "Korvista/Models/Diagnosis/IndexingRules.hpp"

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

namespace Indexing {

bool showsCard(const SpotlightStatus& status, std::optional<double> lastBusy, double now) {
    if (status.isIndexing()) return true;
    // The limit is exclusive: indexing that stopped at 100 keeps the card until just before 130.
    // With no stop seen, the card stays hidden.
    return lastBusy && now - *lastBusy < lingering;
}

std::optional<double> lastBusy(std::optional<bool> wasIndexing, bool isIndexing,
                               std::optional<double> lastBusy, double now) {
    // Only a change from indexing to idle counts. The first look has no earlier state, so an idle
    // indexer found at launch does not bring up the card, and a new start keeps the old moment.
    if (wasIndexing && *wasIndexing != isIndexing && !isIndexing) return now;
    return lastBusy;
}

std::string figuresLine(const SpotlightStatus& status) {
    const std::string cpu = Format::percent(status.cpuPercent, 0);
    const std::string n = whole(status.processCount);
    if (status.diskRate > 0)
        return "Now: " + cpu + " CPU, " + Format::rate(status.diskRate) + " disk, " + n +
               " file indexer processes";
    return "Now: " + cpu + " CPU across " + n + " file indexer processes";
}

std::string statusLine(const SpotlightStatus& status) {
    // Asked first, so a missing indexer is not described as one that is turned off.
    if (!status.installed) return std::string(SpotlightStatus::notInstalledText);
    return status.indexedVolumes().empty() ? "File indexing is turned off" : "File index: up to date";
}

AppListRules::Confirmation rebuildConfirmation(const std::string& indexer) {
    const std::string who = indexer.empty() ? "The file indexer" : indexer;
    return AppListRules::confirmation(
        "Rebuild the file index?",
        who +
            " throws away its index of your files and builds it again from scratch. This takes hours. "
            "Meanwhile search is incomplete and the computer works harder. Only do this when search is "
            "clearly broken: indexing that is running now is normal and ends by itself.",
        "Rebuild the Index");
}

}  // namespace Indexing

}  // namespace korvista::DiagnosisRules
