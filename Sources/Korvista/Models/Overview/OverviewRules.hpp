#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/History/Anomaly.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// The tiles of the overview page, in their default order.
enum class OverviewCard { cpu, memory, gpu, disk, network, battery, temperature, insights, busiest };

inline constexpr std::array kOverviewCardNames{
    std::pair{OverviewCard::cpu, std::string_view{"cpu"}},
    std::pair{OverviewCard::memory, std::string_view{"memory"}},
    std::pair{OverviewCard::gpu, std::string_view{"gpu"}},
    std::pair{OverviewCard::disk, std::string_view{"disk"}},
    std::pair{OverviewCard::network, std::string_view{"network"}},
    std::pair{OverviewCard::battery, std::string_view{"battery"}},
    std::pair{OverviewCard::temperature, std::string_view{"temperature"}},
    std::pair{OverviewCard::insights, std::string_view{"insights"}},
    std::pair{OverviewCard::busiest, std::string_view{"busiest"}}};

std::string_view toString(OverviewCard card);
std::optional<OverviewCard> overviewCardFromString(std::string_view text);

namespace OverviewRules {

inline constexpr std::string_view orderKey = "overviewCards";
inline constexpr std::string_view hiddenKey = "hiddenOverviewCards";

std::string title(OverviewCard card);
// "cpu,memory,gpu,disk,network,battery,temperature,insights,busiest".
const std::string& defaultOrder();
// Every tile: those named in the text first (unknown and empty pieces skipped), then the rest in default
// order.
std::vector<OverviewCard> ordered(std::string_view order);
// The ordered tiles without the hidden ones.
std::vector<OverviewCard> visible(std::string_view order, std::string_view hidden);

struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
};

// One tile of the grid, ready to paint.
struct Tile {
    OverviewCard card = OverviewCard::cpu;
    std::string title;
    std::string symbol;
    NamedColor tint = NamedColor::blue;
    std::string trailing;
    std::string bigNumber;
    std::optional<CardRules::PressureTag> pressure;  // the memory tile's badge
    std::vector<double> spark;
    std::optional<double> sparkMax;
    NamedColor sparkTint = NamedColor::blue;
    std::vector<Row> rows;
    std::string page;  // the page a click opens
};

struct Inputs {
    const SystemSnapshot* snapshot = nullptr;
    const LiveHistory* history = nullptr;
    HistoryStore::Totals today;
    HistoryStore::Totals week;
    // False until the monitor holds its first reading: every figure is then a dash and the tile says it is
    // measuring.
    bool measured = true;
    // When the monitor started counting the snapshot's "since launch" totals.
    double launchDate = 0;
};

// The grid tiles among `visible`, in that order; the gpu, battery and temperature tiles only when the
// snapshot has their reading. Insights and busiest are never grid tiles.
std::vector<Tile> tiles(const std::vector<OverviewCard>& visible, const Inputs& inputs);

// The battery's symbol and state text.
std::string batterySymbol(const BatteryStats& battery);
std::string batteryStateText(const BatteryStats& battery);
// Green below 60 °C, orange below 80 °C, red from 80 °C.
NamedColor temperatureTint(double celsius);

// The disk's written row wherever it is shown (the Overview, the tray, the History page): "Written today" and
// the day's bytes while the history recorded the day without a break; else "Written since 09:40", from where
// the last stretch the program recorded without a break began (its first minute, or the end of the last time
// it did not record), and the bytes written since then; with nothing recorded yet, "Written since" the launch
// when it came after the day began. The bytes are as current as the snapshot (periodBytes).
struct WrittenRow {
    std::string label;
    std::uint64_t bytes = 0;
};
WrittenRow writtenToday(const HistoryStore::Totals& today, std::uint64_t sinceLaunch, double launchDate);
std::string writtenTodayLabel(const HistoryStore::Totals& today);
// The label of a period's traffic wherever it is shown live (the Overview's network card, the tray's panel):
// the figures are what the program recorded, so the label says from when. `name` ("Today", "Last 7 days")
// while the history recorded the whole period without a break; "Since 13:56" (with the weekday when that is
// before `startOfToday`, 0 where not known) when it began recording within the period, or has recorded
// nothing yet and counts from its launch; `recordedName` ("Recorded today") when the recording has breaks.
std::string trafficLabel(const HistoryStore::Totals& period, std::string_view name,
                         std::string_view recordedName, double launchDate, double startOfToday);
// The bytes of a period of the history (today, the last 7 days) wherever they are shown live. The total is
// read once a minute: with `counted`, the since-launch count its figures reach to, it is the total and what
// the count has grown by since, as current as the snapshot. Without, the history's total, or the bytes
// counted since launch when the program started within the period and counted more. Bytes counted before the
// period began never count in it.
std::uint64_t periodBytes(double historyBytes, std::uint64_t sinceLaunch, const HistoryStore::Totals& period,
                          double launchDate, std::optional<std::uint64_t> counted = std::nullopt);

// The anomalies card's symbol for a kind.
std::string anomalySymbol(Anomaly::Kind kind);
// "412 processes in 57 apps"; "Measuring…" before the first reading.
std::string busiestTrailing(const SystemSnapshot& snapshot, bool measured = true);

}  // namespace OverviewRules
}  // namespace korvista
