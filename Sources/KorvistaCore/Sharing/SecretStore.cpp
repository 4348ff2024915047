/*
 * Keeps small blobs under a service and account pair, choosing the place on each call: the file in
 * the folder named by KORVISTA_SECRETS_DIR, else the Secret Service, else a file under the
 * application support folder. Both files are handled alike: writeFile() loads the whole map,
 * changes one entry and writes it all back, and readFile() loads the map to pick one entry.
 * write() and read() must choose in the same order, or an item stored by one is not found by the
 * other.
 */
#include "KorvistaCore/Sharing/SecretStore.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Base64.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Secrets/SecretFile.hpp"
#include "Platform/Secrets/SecretService.hpp"

namespace korvista {
namespace SecretStore {
namespace {

// Neither part is escaped, so two pairs stay distinct only while the service holds no slash.
std::string entryKey(std::string_view service, std::string_view account) {
    return std::string(service) + "/" + std::string(account);
}

// All or nothing: one value that is not a string or not Base64 rejects the whole document, which
// load() then treats as damaged.
std::optional<std::map<std::string, std::string>> decodeEntries(std::string_view bytes) {
    std::map<std::string, std::string> out;
    try {
        const auto j = nlohmann::json::parse(bytes);
        if (!j.is_object()) return std::nullopt;
        for (const auto& [key, value] : j.items()) {
            if (!value.is_string()) return std::nullopt;
            auto blob = platform::base64Decode(value.get<std::string>());
            if (!blob) return std::nullopt;
            out[key] = std::move(*blob);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// The whole file as entries; a missing file is empty, and so is a damaged one, which is kept aside so the
// next write does not lose the tokens it may still hold.
std::map<std::string, std::string> load(const std::filesystem::path& file) {
    return platform::loadStoredFile(file, fileLimit, decodeEntries)
        .value_or(std::map<std::string, std::string>{});
}

// The Secret Service, asked once per process whether it answers.
platform::SecretService* secretService() {
    // A null result is kept too, so a process that found no service at its first call stays with
    // the fallback file until it ends.
    static std::once_flag once;
    static std::unique_ptr<platform::SecretService> service;
    std::call_once(once, [] { service = platform::connectSecretService(); });
    return service.get();
}

std::filesystem::path fallbackFile() {
    return Paths::applicationSupport() / "Secrets" / "secrets.json";
}

}  // namespace

std::optional<std::filesystem::path> fileURL() {
    const char* dir = std::getenv("KORVISTA_SECRETS_DIR");
    if (dir == nullptr) return std::nullopt;
    return std::filesystem::path(dir) / "secrets.json";
}

bool writeFile(const std::filesystem::path& file, const std::optional<std::string>& data,
               std::string_view service, std::string_view account) {
    auto entries = load(file);
    if (data)
        entries[entryKey(service, account)] = *data;
    else
        entries.erase(entryKey(service, account));
    nlohmann::json j = nlohmann::json::object();
    // Base64 lets a blob hold any bytes, which a JSON string, being Unicode text, could not.
    for (const auto& [key, blob] : entries) j[key] = platform::base64Encode(blob);
    std::string bytes;
    try {
        bytes = json::write(j);
    } catch (const std::exception&) {
        return false;
    }
    return platform::writeSecretFile(file, bytes);
}

std::optional<std::string> readFile(const std::filesystem::path& file, std::string_view service,
                                    std::string_view account) {
    const auto entries = load(file);
    const auto it = entries.find(entryKey(service, account));
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

bool write(const std::optional<std::string>& data, std::string_view service, std::string_view account) {
    if (const auto file = fileURL()) return writeFile(*file, data, service, account);
    // A failure of the service is returned as it is, with no second try in the file.
    if (auto* s = secretService()) return s->write(data, service, account, label);
    return writeFile(fallbackFile(), data, service, account);
}

std::optional<std::string> read(std::string_view service, std::string_view account) {
    if (const auto file = fileURL()) return readFile(*file, service, account);
    if (auto* s = secretService()) return s->read(service, account);
    return readFile(fallbackFile(), service, account);
}

bool keepDamaged(std::string_view data, std::string_view service, std::string_view account) {
    const auto folder = (fileURL() ? *fileURL() : fallbackFile()).parent_path();
    const std::string name = std::string(service) + "." + std::string(account);
    // The copy comes first, so a failed copy leaves the item in place. The result of the removal
    // is not looked at: true speaks for the copy alone.
    if (!platform::keepDamagedBytes(folder / name, data, "secret " + entryKey(service, account),
                                    "it does not decode"))
        return false;
    write(std::nullopt, service, account);
    return true;
}

}  // namespace SecretStore
}  // namespace korvista
