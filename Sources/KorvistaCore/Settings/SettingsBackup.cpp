#include "KorvistaCore/Settings/SettingsBackup.hpp"

#include <locale.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Sharing/RemoteMachine.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista::SettingsBackup {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// libplist reads reals with strtod, which follows the process's number locale (the application sets the
// user's): the reading and writing thread switches to the C locale for the call.
class CNumbers {
public:
    CNumbers() {
        static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
    }
    ~CNumbers() {
        if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

template <class T>
bool decodes(std::string_view bytes) {
    try {
        (void)nlohmann::json::parse(bytes).get<T>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The string's bytes as stored. libplist's copying getters assert that a string holds no NUL byte, which a
// file can break; the pointer getters do not.
std::string stringOf(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

plist_t encode(const SettingKey& key, const Defaults::Value& value) {
    switch (key.type) {
        case SettingType::boolean: return plist_new_bool(std::get<bool>(value) ? 1 : 0);
        // Negative numbers keep their two's-complement bits, which the writer prints signed.
        case SettingType::integer:
            return plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(value)));
        case SettingType::real: return plist_new_real(std::get<double>(value));
        case SettingType::string: return plist_new_string(std::get<std::string>(value).c_str());
        case SettingType::data: {
            const auto& bytes = std::get<Defaults::Data>(value).bytes;
            return plist_new_data(bytes.data(), bytes.size());
        }
        case SettingType::date: {
            const double since2001 = std::get<double>(value) - kReferenceDateOffset;
            double whole = std::floor(since2001);
            if (whole < std::numeric_limits<std::int32_t>::min() ||
                whole > std::numeric_limits<std::int32_t>::max())
                return nullptr;
            const auto usec = static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6));
            return plist_new_date(static_cast<std::int32_t>(whole), std::min(usec, 999'999));
        }
    }
    return nullptr;
}

std::optional<Defaults::Value> decode(const SettingKey& key, plist_t node, const RecordChecks& checks) {
    const plist_type type = plist_get_node_type(node);
    switch (key.type) {
        case SettingType::boolean: {
            if (type != PLIST_BOOLEAN) return std::nullopt;
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Defaults::Value{b != 0};
        }
        case SettingType::integer: {
            if (type != PLIST_UINT) return std::nullopt;
            std::uint64_t i = 0;
            plist_get_uint_val(node, &i);
            return Defaults::Value{static_cast<std::int64_t>(i)};
        }
        case SettingType::real: {
            double d = 0;
            if (type == PLIST_REAL) {
                plist_get_real_val(node, &d);
            } else if (type == PLIST_UINT) {
                std::uint64_t i = 0;
                plist_get_uint_val(node, &i);
                d = static_cast<double>(static_cast<std::int64_t>(i));
            } else {
                return std::nullopt;
            }
            if (!std::isfinite(d)) return std::nullopt;
            return Defaults::Value{d};
        }
        case SettingType::string: {
            if (type != PLIST_STRING) return std::nullopt;
            std::string text = stringOf(node);
            // libplist keeps such a text cut at its NUL byte; no setting holds one.
            if (text.find('\0') != std::string::npos) return std::nullopt;
            if (key.key == "pingTarget" && !isPingTarget(text)) return std::nullopt;
            return Defaults::Value{std::move(text)};
        }
        case SettingType::data: {
            if (type != PLIST_DATA) return std::nullopt;
            char* raw = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &raw, &length);
            std::string bytes =
                raw != nullptr ? std::string(raw, static_cast<std::size_t>(length)) : std::string();
            std::free(raw);
            const auto check = checks.find(key.key);
            if (check == checks.end() || !check->second || !check->second(bytes)) return std::nullopt;
            return Defaults::Value{Defaults::Data{std::move(bytes)}};
        }
        case SettingType::date: {
            if (type != PLIST_DATE) return std::nullopt;
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Defaults::Value{static_cast<double>(sec) + kReferenceDateOffset +
                                   static_cast<double>(usec) / 1e6};
        }
    }
    return std::nullopt;
}

}  // namespace

const std::set<std::string, std::less<>>& excludedKeys() {
    static const std::set<std::string, std::less<>> keys{"settingsTab", "menuBarPanelTab", "insightNotified",
                                                         "sidebarSelection", "shareThisMac"};
    return keys;
}

bool isPortable(std::string_view key) {
    if (excludedKeys().count(key) != 0) return false;
    for (const std::string_view prefix : {"NS", "SU", "Apple", "com.apple", "WebKit"})
        if (key.substr(0, prefix.size()) == prefix) return false;
    return true;
}

const std::set<std::string, std::less<>>& machineFacts() {
    static const std::set<std::string, std::less<>> keys{"systemLog.checkedUntil", "checkupLastRun",
                                                         "backupWarnedAt",         "weeklyReportNotifiedWeek",
                                                         "networkQuality.history", "speedTestResults"};
    return keys;
}

bool isMachineFact(std::string_view key) {
    return machineFacts().count(key) != 0;
}

RecordChecks coreRecordChecks() {
    return RecordChecks{
        {std::string(AlertSettings::defaultsKey), decodes<AlertSettings>},
        {std::string(AutomationRule::defaultsKey),
         [](std::string_view bytes) {
             try {
                 (void)decodeAutomationRules(bytes);
                 return true;
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"diskIndexRoot", decodes<DiskIndexModel::ScanRoot>},
        {"remoteMachines", decodes<std::vector<RemoteMachine>>},
    };
}

bool isPingTarget(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return true;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.size() > 253 || text.front() == '-') return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == ':' || c == '-' || c == '_' || c == '%';
        if (!ok) return false;
    }
    return true;
}

std::string exportFile(const Defaults& defaults, double exported) {
    Plist settings(plist_new_dict());
    for (const auto& key : SettingsCatalogue::all()) {
        if (!isPortable(key.key)) continue;
        const auto value = SettingsCatalogue::typedValue(defaults, key);
        if (!value) continue;
        if (plist_t node = encode(key, *value)) plist_dict_set_item(settings.get(), key.key.c_str(), node);
    }
    Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), "format", plist_new_string(std::string(format).c_str()));
    plist_dict_set_item(root.get(), "version", plist_new_uint(static_cast<std::uint64_t>(version)));
    const SettingKey stamp{"exported", SettingType::date, std::nullopt, "", false, false};
    if (plist_t date = encode(stamp, Defaults::Value{exported}))
        plist_dict_set_item(root.get(), "exported", date);
    plist_dict_set_item(root.get(), "settings", settings.release());

    CNumbers numbers;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string out = xml != nullptr ? std::string(xml, length) : std::string();
    plist_to_xml_free(xml);
    return out;
}

Entries settings(std::string_view bytes, const RecordChecks& checks) {
    if (bytes.empty() || bytes.size() > maximumFileSize)
        throw Failure(Failure::Kind::notPropertyList, std::string(notPropertyListText));
    plist_t parsed = nullptr;
    {
        CNumbers numbers;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    }
    if (parsed == nullptr) throw Failure(Failure::Kind::notPropertyList, std::string(notPropertyListText));
    const Plist root(parsed);
    const auto notKorvista = [] { return Failure(Failure::Kind::notKorvista, std::string(notKorvistaText)); };
    if (plist_get_node_type(root.get()) != PLIST_DICT) throw notKorvista();
    plist_t marker = plist_dict_get_item(root.get(), "format");
    if (marker == nullptr || plist_get_node_type(marker) != PLIST_STRING || stringOf(marker) != format)
        throw notKorvista();
    plist_t dict = plist_dict_get_item(root.get(), "settings");
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) throw notKorvista();

    // Each catalogue key is looked up by name: the file's other keys are never read (a key's own getter
    // asserts on a NUL byte in it).
    Entries out;
    for (const auto& key : SettingsCatalogue::all()) {
        if (!isPortable(key.key) || isMachineFact(key.key)) continue;
        plist_t value = plist_dict_get_item(dict, key.key.c_str());
        if (value == nullptr) continue;
        if (auto typed = decode(key, value, checks)) out.emplace(key.key, std::move(*typed));
    }
    return out;
}

void replace(Defaults& defaults, const Entries& entries) {
    for (const auto& key : SettingsCatalogue::all())
        if (isPortable(key.key) && !isMachineFact(key.key) && defaults.has(key.key)) defaults.remove(key.key);
    for (const auto& [key, value] : entries) defaults.setValue(key, value);
}

}  // namespace korvista::SettingsBackup
