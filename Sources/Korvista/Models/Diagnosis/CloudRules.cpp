/*
 * Decides whether the cloud drive card appears, what it says and how soon the status is read
 * again. shows() admits a status that needs attention, title() and message() word it, and pause()
 * combines it with the processor use that daemonsBusy() measures.
 */
#include "Korvista/Models/Diagnosis/CloudRules.hpp"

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

#include "KorvistaCore/Format/Format.hpp"

namespace korvista::DiagnosisRules {

namespace Cloud {

bool daemonsBusy(const SystemSnapshot& snapshot) {
    // The sum runs over the sync processes of all apps, so several small loads count together: 6 %
    // and 5 % are busy, while 6 % and 4 % are exactly 10 and are not.
    double sum = 0;
    for (const auto& app : snapshot.apps)
        for (const auto& p : app.processes)
            if (Diagnostician::syncService(p.name)) sum += p.cpuPercent;
    return sum > 10.0;
}

std::string message(const ICloudStatus& s) {
    // The first case that fits gives the whole text: an error hides the counts, and 3 uploads hide
    // 5 downloads. Unknown or zero counts fall through to the waiting data areas, so the text
    // presumes a status that shows() accepts.
    if (s.health == ICloudStatus::Health::stalled)
        return Format::counted(s.stalledContainers, "cloud drive data area reports",
                               "cloud drive data areas report") +
               " a sync error. Linux retries by itself. If this stays, check "
               "the cloud drive's settings.";
    if (s.itemsToUpload && *s.itemsToUpload >= 1)
        return "The cloud drive is still uploading " + Format::counted(*s.itemsToUpload, "item", "items") +
               ". This is why its sync processes use CPU and the disk.";
    if (s.itemsToDownload && *s.itemsToDownload >= 1)
        return "The cloud drive is still downloading " +
               Format::counted(*s.itemsToDownload, "item", "items") +
               ". This is why its sync processes use CPU and the disk.";
    return "The cloud drive still has " + Format::counted(s.pendingContainers, "data area", "data areas") +
           " waiting to sync. This is why its sync processes use CPU and the disk.";
}

double pause(bool busy, const ICloudStatus& status) {
    // One minute while something is going on, else fifteen.
    return busy || status.needsAttention() ? 60 : 900;
}

std::string title(const ICloudStatus& s) {
    return s.health == ICloudStatus::Health::stalled ? "Cloud drive sync is stuck"
                                                     : "The cloud drive is syncing";
}

bool shows(const std::optional<ICloudStatus>& status) {
    return status && status->needsAttention();
}

}  // namespace Cloud

}  // namespace korvista::DiagnosisRules
