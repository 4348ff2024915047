#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"

namespace korvista {

// An app that uses clearly more memory or processor than it usually does.
struct Anomaly {
    enum class Kind { memory, cpu, leak };

    std::string appID;
    std::string appName;
    Kind kind = Kind::memory;
    std::string title;
    std::string detail;
    double factor = 0;  // how many times the usual value

    // The kind's text, ":", then the app id: unique within a result.
    std::string id() const;
    friend bool operator==(const Anomaly&, const Anomaly&) = default;
};

inline constexpr std::array kAnomalyKindNames{
    std::pair{Anomaly::Kind::memory, std::string_view("memory")},
    std::pair{Anomaly::Kind::cpu, std::string_view("cpu")},
    std::pair{Anomaly::Kind::leak, std::string_view("leak")},
};
std::string_view toString(Anomaly::Kind kind);
void to_json(nlohmann::json& j, const Anomaly::Kind& kind);
void from_json(const nlohmann::json& j, Anomaly::Kind& kind);  // throws on any other text

namespace AnomalyDetector {

// The app groups of the latest snapshot against their baselines (at least 36 stored windows) and their
// recent live processor samples (oldest first). Most unusual first; equal factors keep the order of `apps`.
std::vector<Anomaly> detect(const std::vector<AppGroup>& apps,
                            const std::map<std::string, HistoryStore::Baseline>& baselines,
                            const std::map<std::string, std::vector<double>>& recentCPU);

}  // namespace AnomalyDetector

}  // namespace korvista

template <>
struct std::hash<korvista::Anomaly> {
    std::size_t operator()(const korvista::Anomaly& v) const noexcept;
};
