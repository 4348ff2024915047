#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The snapshot runner's environment: which pages it renders, where to, how long it waits.
namespace korvista::SnapshotRunnerRules {

// The pages rendered when KORVISTA_PAGES is not set.
const std::vector<std::string>& defaultPages();

// KORVISTA_PAGES split at commas, empty pieces dropped, not trimmed; the default list when unset.
std::vector<std::string> pages(const std::optional<std::string>& variable);

// A number of seconds: the whole text as a finite decimal number, else the fallback.
double seconds(const std::optional<std::string>& variable, double fallback);

// KORVISTA_WINDOW_SIZE: split at "x", empty and non-number pieces dropped; exactly two numbers remain.
std::optional<std::pair<double, double>> windowSize(const std::optional<std::string>& variable);

// KORVISTA_APPEARANCE: true for exactly "dark", false for exactly "light", else none.
std::optional<bool> dark(const std::optional<std::string>& variable);

// The page's file name: the key with every ":" as "-", then ".png".
std::string fileName(std::string_view key);

// The output folder is usable: not empty, so no file lands at the root of the file system.
bool usableFolder(std::string_view folder);
// The file of a page in the folder; none for a key that could leave the folder ("/" or "..").
std::optional<std::string> pagePath(std::string_view folder, std::string_view key);

}  // namespace korvista::SnapshotRunnerRules
