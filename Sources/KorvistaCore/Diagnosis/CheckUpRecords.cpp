/*
 * Gives kinds and destinations their stored text, page and button label, and moves a CheckUpReport
 * to and from JSON. Writing and reading a name search the same table, so what one side writes the
 * other recognises. save goes through json, and load hands decode to the platform's file reader.
 * decode returns a complete report or none: helpers throw on a missing or mistyped member, and
 * decode turns that into an empty result.
 */
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {

namespace {

using Kind = CheckUpFinding::Kind;
using Destination = CheckUpFinding::Destination;

// These texts are stored in reports, so changing one makes decode reject files that hold the old
// one. A Kind without a row here would be written as empty text, which decode refuses too.
constexpr std::array kKinds{std::pair{Kind::backup, std::string_view{"backup"}},
                            std::pair{Kind::security, std::string_view{"security"}},
                            std::pair{Kind::crashes, std::string_view{"crashes"}},
                            std::pair{Kind::ssd, std::string_view{"ssd"}},
                            std::pair{Kind::trash, std::string_view{"trash"}},
                            std::pair{Kind::growth, std::string_view{"growth"}},
                            std::pair{Kind::largeFiles, std::string_view{"largeFiles"}},
                            std::pair{Kind::startup, std::string_view{"startup"}},
                            std::pair{Kind::uptime, std::string_view{"uptime"}}};

// raw is the stored name, page the key of the page to open and button its label. Clean up and
// Storage share the page "storage", so a page key does not lead back to a single destination.
struct DestinationRow {
    Destination destination;
    std::string_view raw, page, button;
};
constexpr std::array<DestinationRow, 6> kDestinations{{
    {Destination::cleanUp, "cleanUp", "storage", "Review in Clean up"},
    {Destination::storage, "storage", "storage", "Open Storage"},
    {Destination::diagnosis, "diagnosis", "diagnosis", "Open Why Is It Slow?"},
    {Destination::startupItems, "startupItems", "startup", "Open Startup Items"},
    {Destination::disk, "disk", "metric:disk", "Open Disk"},
    {Destination::overview, "overview", "overview", "Open Overview"},
}};

// The table has static storage, so the reference and the views taken from it stay valid. A value
// without a row gets the first one instead of a dangling reference.
const DestinationRow& row(Destination d) {
    for (const auto& r : kDestinations)
        if (r.destination == d) return r;
    return kDestinations[0];
}

// The member of a decoded object, refusing a missing key or a wrong type.
const nlohmann::json& member(const nlohmann::json& object, const char* key,
                             bool (nlohmann::json::*is)() const) {
    const auto it = object.find(key);
    // The type test is passed in as a pointer to one of the json class's own is_... methods. The
    // exception carries the key and ends in decode's catch.
    if (it == object.end() || !((*it).*is)()) throw std::invalid_argument(key);
    return *it;
}

std::string text(const nlohmann::json& object, const char* key) {
    return member(object, key, &nlohmann::json::is_string).get<std::string>();
}

}  // namespace

std::string_view toString(Kind kind) {
    for (const auto& [k, raw] : kKinds)
        if (k == kind) return raw;
    return {};
}

std::optional<Kind> checkUpKindFromString(std::string_view text) {
    for (const auto& [k, raw] : kKinds)
        if (raw == text) return k;
    return std::nullopt;
}

std::string_view toString(Destination destination) {
    return row(destination).raw;
}

std::optional<Destination> checkUpDestinationFromString(std::string_view text) {
    for (const auto& r : kDestinations)
        if (r.raw == text) return r.destination;
    return std::nullopt;
}

std::string_view pageKey(Destination destination) {
    return row(destination).page;
}

std::string buttonTitle(Destination destination) {
    return std::string(row(destination).button);
}

// The kind's stored text doubles as the id, so ids are unique as long as a list holds at most one
// finding per kind, as the check-up produces.
std::string_view CheckUpFinding::id() const {
    return toString(kind);
}

std::string CheckUpReport::json() const {
    // The ordered variant keeps keys in the order they are set, so the order of these statements
    // is the order in the file.
    nlohmann::ordered_json out;
    out["date"] = date;
    // This reference points into out, whose ordered storage may move when a key is added. All
    // findings therefore have to be pushed before "notChecked" is set.
    auto& list = out["findings"] = nlohmann::ordered_json::array();
    for (const auto& f : findings) {
        nlohmann::ordered_json item;
        item["kind"] = toString(f.kind);
        item["score"] = f.score;
        item["title"] = f.title;
        item["detail"] = f.detail;
        item["summary"] = f.summary;
        item["destination"] = toString(f.destination);
        list.push_back(std::move(item));
    }
    out["notChecked"] = notChecked;
    // Texts carry names of apps and folders from outside.
    return json::write(out, false, json::Text::repaired);
}

bool CheckUpReport::save(const std::filesystem::path& file) const {
    std::string bytes;
    // Building the text can throw. It happens before the file is touched, so a failure here leaves
    // an existing report as it was.
    try {
        bytes = json();
    } catch (const std::exception&) {
        return false;
    }
    return platform::saveFile(file, bytes);
}

std::optional<CheckUpReport> CheckUpReport::load(const std::filesystem::path& file) {
    return platform::loadStoredFile(file, fileLimit, decode);
}

std::optional<CheckUpReport> CheckUpReport::decode(std::string_view bytes) {
    try {
        const auto doc = nlohmann::json::parse(bytes);
        if (!doc.is_object()) return std::nullopt;
        CheckUpReport report;
        // Accepts whole numbers as well as fractions, so a date written as 1700000000 reads the
        // same as 1700000000.0.
        report.date = member(doc, "date", &nlohmann::json::is_number).get<double>();
        for (const auto& item : member(doc, "findings", &nlohmann::json::is_array)) {
            if (!item.is_object()) return std::nullopt;
            const auto kind = checkUpKindFromString(text(item, "kind"));
            const auto destination = checkUpDestinationFromString(text(item, "destination"));
            // Stricter than the date: a score of 80 passes, while 80.0 or "80" throws and rejects
            // the report.
            const auto& score = member(item, "score", &nlohmann::json::is_number_integer);
            // An unknown kind or destination drops the whole report, not just this finding, so a
            // caller does not see a list with silent gaps. Extra keys, by contrast, are ignored.
            if (!kind || !destination) return std::nullopt;
            report.findings.push_back({*kind, score.get<std::int64_t>(), text(item, "title"),
                                       text(item, "detail"), text(item, "summary"), *destination});
        }
        for (const auto& line : member(doc, "notChecked", &nlohmann::json::is_array)) {
            if (!line.is_string()) return std::nullopt;
            report.notChecked.push_back(line.get<std::string>());
        }
        return report;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace korvista
