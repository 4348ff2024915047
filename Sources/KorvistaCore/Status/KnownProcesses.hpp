#pragma once

#include <string_view>

// Names of programs that the diagnosis and the status pages recognise by their processes or app groups.
namespace korvista::KnownProcesses {

// A file-search indexer's process: the other platform's ("mds…", "mdworker…") and this one's (GNOME's
// tracker, KDE's baloo).
bool isSearchIndexer(std::string_view processName);
// The indexer a process or program belongs to, as a person knows it: "Tracker", "Baloo", or empty for any
// other (the other platform's indexer has no name on this one).
std::string_view indexerName(std::string_view processOrProgram);
// A web browser's app group by its display name, compared whole and case-sensitive.
bool isBrowser(std::string_view appName);

}  // namespace korvista::KnownProcesses
