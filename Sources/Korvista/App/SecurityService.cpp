/*
 * Rereads this computer's security checks on request and remembers when, so that requests close
 * together cost one reading.
 */
#include "Korvista/App/SecurityService.hpp"

#include "KorvistaCore/Status/SecurityStatus.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

SecurityService::SecurityService(BackgroundTasks& background, const Clock* clock)
    : checks(background), clock_(clock) {}

SecurityService::~SecurityService() = default;

double SecurityService::now() const {
    return (clock_ ? *clock_ : Clock::system()).now();
}

void SecurityService::refresh(bool force) {
    // A reading 59 s old is kept, one 60 s old is replaced; without a stamp the checks are read.
    if (!force && (checks.refreshing() || (readAt_ && now() - *readAt_ < 60))) return;
    checks.refresh([] { return SecurityStatus::readThisMachine(); },
                   [this](std::vector<SecurityCheck>&) { readAt_ = now(); });
}

}  // namespace korvista
