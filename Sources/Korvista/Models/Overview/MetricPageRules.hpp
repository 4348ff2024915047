#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// What the page of one live metric shows: its figures card, its live chart and the cards below them.
namespace korvista::MetricPageRules {

// The switch that adds the system group to a page's app list: "Include Linux".
std::string includeSystemTitle();

inline constexpr std::string_view showSystemProcessesKey = "showSystemProcesses";
inline constexpr std::string_view searchPrompt = "Search apps and processes";

struct FigureRow {
    std::string label;
    std::string value;
    std::optional<NamedColor> tint;
    friend bool operator==(const FigureRow&, const FigureRow&) = default;
};

// A column of the energy card: a caption over a big figure.
struct FigureColumn {
    std::string caption;
    std::string figure;
    friend bool operator==(const FigureColumn&, const FigureColumn&) = default;
};

struct FiguresCard {
    std::string title;
    std::string symbol;
    NamedColor tint = NamedColor::blue;
    std::optional<std::string> trailing;
    std::string bigNumber;  // empty for the energy card, which has columns instead
    double bigSize = 36;
    std::optional<CardRules::PressureTag> pressure;  // a pressure badge beside the big figure
    bool memoryBar = false;                          // the stacked memory bar below the figure
    std::optional<double> usageFraction;             // a usage bar below the figure
    std::vector<FigureRow> rows;
    std::optional<std::string> link;  // a link-style button at the end ("See what takes the space")
    std::vector<FigureColumn> columns;
    std::optional<std::string> note;
};

// Before the first reading (`measured` false) every figure is a dash, the trailing text says it is measuring
// and no badge or bar shows.
FiguresCard figuresCard(Metric metric, const SystemSnapshot& snapshot, const LiveHistory& history,
                        const std::string& chipName, bool measured = true);

enum class ValueFormat { percent, memory, rate };
std::string formatValue(ValueFormat format, double value);

struct ChartSpec {
    std::vector<ChartRules::Line> lines;
    ValueFormat format = ValueFormat::percent;
    std::optional<double> maxValue;
    double height = 150;
};

// The live chart of the page; none for the energy page.
std::optional<ChartSpec> chart(Metric metric, const SystemSnapshot& snapshot, const LiveHistory& history);

// A clock speed: from 1000 MHz in GHz with two decimals, else whole MHz.
std::string clock(double megahertz);

// The names of the cards placed below the header row, in order ("DrivesCard" is this subsystem's own).
std::vector<std::string> furtherCards(Metric metric);

}  // namespace korvista::MetricPageRules
