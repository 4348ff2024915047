#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// The few secrets of the sharing feature, each a blob under a service and an account: in the Secret Service
// when one answers, else in a 0600 file "secrets.json" in a 0700 folder. KORVISTA_SECRETS_DIR forces the file
// in the folder it names. The file holds one JSON object: "service/account" to the blob in standard Base64.
namespace SecretStore {

inline constexpr std::string_view label{"Korvista sharing"};
inline constexpr std::string_view viewersService{"at.quorvel.korvista.sharing"};
inline constexpr std::string_view viewersAccount{"viewers"};
inline constexpr std::string_view remoteService{"at.quorvel.korvista.remote"};
// The largest file read: it holds a token for each machine a person watches and the list of viewers paired
// with this one, a hundred bytes or so each, so 1 MiB holds thousands. A larger file is kept aside unread.
inline constexpr std::size_t fileLimit = std::size_t{1} << 20;

// True when the store now holds the data (or, for none, no longer holds the item).
bool write(const std::optional<std::string>& data, std::string_view service, std::string_view account);
std::optional<std::string> read(std::string_view service, std::string_view account);

// Keeps an item whose data its owner cannot decode aside, as the file "<service>.<account>.damaged-<UTC date
// and time>" (0600) in the store's folder, then removes the item, so the owner's next write does not replace
// what it held. False when the copy cannot be written (the item then stays).
bool keepDamaged(std::string_view data, std::string_view service, std::string_view account);

// The file of the file mode when KORVISTA_SECRETS_DIR is set; none otherwise.
std::optional<std::filesystem::path> fileURL();

// The file store itself, at a given file (used for KORVISTA_SECRETS_DIR and when no Secret Service answers).
bool writeFile(const std::filesystem::path& file, const std::optional<std::string>& data,
               std::string_view service, std::string_view account);
std::optional<std::string> readFile(const std::filesystem::path& file, std::string_view service,
                                    std::string_view account);

}  // namespace SecretStore

}  // namespace korvista
