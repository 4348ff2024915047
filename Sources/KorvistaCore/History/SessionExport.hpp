#pragma once

#include <string>
#include <vector>

#include "KorvistaCore/History/RecordingSession.hpp"

namespace korvista::SessionExport {

// The samples as CSV: a header line, one line per sample, each line ending in a line feed. Times in UTC with
// milliseconds; numbers locale-free.
std::string csv(const std::vector<SessionSample>& samples, double started);

// The session as a pretty-printed JSON document with sorted keys. `now` ends the duration of an open
// session. Throws std::domain_error when a number is not finite (no partial document is returned).
std::string json(const RecordingSession& session, const std::vector<SessionSample>& samples,
                 const std::vector<SessionApp>& apps, double now);

// 2025-01-31T08:15:02Z, and with milliseconds 2025-01-31T08:15:02.250Z (both UTC).
std::string isoDate(double date, bool milliseconds);

}  // namespace korvista::SessionExport
