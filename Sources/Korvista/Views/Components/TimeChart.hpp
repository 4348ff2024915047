#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Views/Components/StaticTextCache.hpp"

namespace korvista {

class Defaults;

// The local date and time of `date`, seconds since 1970; invalid for a date no clock can tell (not a number,
// or hundreds of millions of years away, as a damaged file may hold), whose conversion would be undefined.
QDateTime dateTimeOf(double date);
// A time of day in the user's locale, without seconds; empty for a date no clock can tell.
QString timeOfDay(double date);

// The one time-chart widget of the application. As a sparkline it draws one curve with a shaded area and no
// axes; as a live chart it draws named lines over the last `chartMinutes` minutes with a value axis at the
// right, a time axis in seconds or minutes before now and a legend when there are several lines. It only
// paints what ChartRules gives; the owner hands it new values after every sample. As a dated chart it draws
// areas, lines or bars at dates over a fixed scale from 0. As a plot it draws
// series, rules and band rows over a fixed horizontal domain (dates, or seconds since a start) with a
// trailing value column; pressing or dragging on it selects the x under the pointer.
class TimeChart : public QWidget {
    Q_OBJECT
public:
    enum class Mode { sparkline, live, dated, plot };
    using Formatter = std::function<std::string(double)>;

    explicit TimeChart(Mode mode, QWidget* parent = nullptr);

    // Sparkline.
    void setSparkline(std::vector<double> values, NamedColor tint, std::optional<double> maxValue);
    // Live chart.
    void setLines(std::vector<ChartRules::Line> lines, Formatter format, std::optional<double> maxValue,
                  double interval, bool binaryAxis = false);

    // Dated chart: areas, lines or bars at dates (seconds since 1970) over a fixed vertical scale from 0.
    struct DatedSeries {
        enum class Style { area, line, bars };
        Style style = Style::line;
        std::vector<std::pair<double, double>> points;  // (date, value), oldest first
        NamedColor color = NamedColor::blue;
    };
    struct DatedAxes {
        double top = 1;
        Formatter leading;  // labels of round marks at the left, with grid lines; none: no left axis
        std::vector<std::pair<double, std::string>> trailing;  // fixed marks at the right, without grid lines
        std::function<std::string(double date)> dateLabel;     // labels under the date marks
        std::vector<double> dateMarks;                         // empty: four marks over the span
        double barWidth = 0;                                   // seconds one bar spans
        bool barValues = false;                                // each bar's value above it
    };
    void setDated(std::vector<DatedSeries> series, DatedAxes axes);
    // Plot.
    void setPlot(ChartRules::Plot plot, Formatter format = {});
    const ChartRules::Plot& plot() const { return plot_; }
    // Called with the x under the pointer when it is pressed or dragged on the plot.
    void setOnSelect(std::function<void(double)> onSelect) { onSelect_ = std::move(onSelect); }
    // The plot area at the widget's current size, in widget coordinates.
    QRectF plotAreaForTests() const { return layoutPlot(); }

    Mode mode() const { return mode_; }
    // What the last paint drew (tests).
    const ChartRules::Shown& lastShown() const { return shown_; }
    // The live chart's time labels as the last paint placed them, with their texts.
    const std::vector<std::pair<QRectF, QString>>& timeLabelsForTests() const { return timeLabels_; }
    // What the live chart's last paint wrote over its plot ("Not measured"); empty for nothing.
    const QString& noteForTests() const { return note_; }
    // The span of the live chart in minutes; the owner reads it from the settings with each sample.
    void setMinutes(std::int64_t minutes);
    std::int64_t minutes() const { return minutes_; }
    // The span setting, `chartMinutes`, with its default for a missing or non-positive value.
    static std::int64_t chartMinutes(const Defaults& defaults);
    // A live chart placed inside a card, away from its rounded border, paints the card's colour under itself:
    // then its grid, labels and legend are drawn once into a kept picture and only its lines with every
    // sample, and the card under it is not painted again.
    void setOnCard(bool onCard);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void paintSparkline(class QPainter& p);
    void drawSparkline(class QPainter& p, const QColor& color) const;
    void paintLive(class QPainter& p);
    // What the live chart draws under its lines: the grid, the value and time labels and the legend.
    struct LiveFrame {
        QSize size;
        double dpr = 1;
        int format = 0;  // the QImage format of the surface painted on
        double scale = 1;
        QColor background;
        QRectF plot;
        std::vector<std::pair<double, QString>> marks;  // the value marks' heights and labels
        // A time mark's place, and its label's left edge; no label where it would touch a neighbour.
        struct TimeMark {
            double x = 0;
            QString label;
            double left = 0;
            friend bool operator==(const TimeMark&, const TimeMark&) = default;
        };
        std::vector<TimeMark> times;
        std::vector<std::pair<QString, QColor>> legend;
        friend bool operator==(const LiveFrame&, const LiveFrame&) = default;
    };
    // The value marks (when `values`) and the time marks with their labels.
    void drawLiveGrid(class QPainter& p, const LiveFrame& frame, bool values);
    void drawLiveLegend(class QPainter& p, const LiveFrame& frame);
    void paintDated(class QPainter& p);
    void paintPlot(class QPainter& p);
    QRectF layoutPlot() const;
    void pointAt(double x);

    Mode mode_;
    std::vector<ChartRules::Line> lines_;
    Formatter format_;
    std::optional<double> maxValue_;
    QImage sparkImage_;  // the sparkline as last drawn, with its colour
    QColor sparkColor_;
    double interval_ = 2;
    std::int64_t minutes_ = ChartRules::defaultChartMinutes;
    bool binaryAxis_ = false;
    ChartRules::Shown shown_;
    StaticTextCache texts_;  // the live chart's axis labels and legend
    bool onCard_ = false;
    LiveFrame frame_;                                     // what `frameImage_` shows
    std::vector<LiveFrame::TimeMark> lastTimes_;          // the time marks of the last paint
    std::vector<std::pair<QRectF, QString>> timeLabels_;  // where the last paint put the time labels
    QString note_;                                        // what the last paint wrote over the plot
    QImage frameImage_;  // the live chart's frame on the card's colour, when on a card
    std::vector<DatedSeries> dated_;
    DatedAxes datedAxes_;
    ChartRules::Plot plot_;
    std::function<void(double)> onSelect_;
};

// A plot: a TimeChart in plot mode.
class PlotChart final : public TimeChart {
    Q_OBJECT
public:
    explicit PlotChart(QWidget* parent = nullptr) : TimeChart(Mode::plot, parent) {}
};

// A sparkline: a TimeChart in sparkline mode.
class Sparkline final : public TimeChart {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr) : TimeChart(Mode::sparkline, parent) {}
};

// A live chart: a TimeChart in live mode.
class LiveChart final : public TimeChart {
    Q_OBJECT
public:
    explicit LiveChart(QWidget* parent = nullptr) : TimeChart(Mode::live, parent) {}
};

}  // namespace korvista
