#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Views/Components/Components.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/Status/ICloudStatus.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"

class QPushButton;

namespace korvista {

class BackgroundQueue;
class MonitorReader;
class PipelineServices;
class SearchIndexService;

// The crash and freeze summaries of the last 30 days, shared by the crashes card and the page's diagnosis.
// A refresh scans off the main thread; a scan that finishes after a newer one was stored is dropped.
class CrashStore final : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::vector<CrashSummary> summaries;
        std::string journalProblem;  // why the crashes in the journal are unknown; empty when it was read
        friend bool operator==(const Result&, const Result&) = default;
    };
    using Scan = std::function<Result()>;
    // `scan` runs on `run`; the default reads this user's reports and core dumps.
    explicit CrashStore(std::function<void(std::function<void()>)> run, Scan scan = {});

    const std::vector<CrashSummary>& summaries() const { return result_.summaries; }
    const std::string& journalProblem() const { return result_.journalProblem; }
    bool loaded() const { return loaded_; }
    // Starts a scan; `done` runs on the main thread once it (or a newer one) is stored.
    void refresh(std::function<void()> done = {});
    // A report file opens in its default application; a core dump's journal entry in a read-only window.
    static void show(const std::string& path, const std::function<void(std::function<void()>)>& run);

signals:
    void changed();

private:
    std::function<void(std::function<void()>)> run_;
    Scan scan_;
    Result result_;
    bool loaded_ = false;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

// A card rebuilt whole from its state; the texts it shows are kept for tests.
class RebuiltCard : public Card {
    Q_OBJECT
public:
    using Card::Card;
    // Every text the card shows now, top to bottom.
    std::vector<std::string> texts() const;
    // The first button with this text, or nullptr.
    QPushButton* buttonNamed(const std::string& text) const;

protected:
    void clear();
    // Draws the card again from its state.
    virtual void rebuild() = 0;
    // `total` rows behind dividers, the first `collapsed` of them until the user asks for all, and the
    // button that switches.
    void addRows(std::size_t total, std::size_t collapsed, const std::function<QWidget*(std::size_t)>& row,
                 const std::function<std::string(std::size_t total, bool showAll)>& toggleTitle);

    bool showAll_ = false;
};

// "Apps Linux stopped": the stops of the last 24 hours, grouped by app and reason.
class AppStopsCard final : public RebuiltCard {
    Q_OBJECT
public:
    AppStopsCard(PipelineServices& pipeline, BackgroundQueue& background, QWidget* parent = nullptr);
    void load();

private:
    void rebuild() override;
    QWidget* row(const AppStops::Group& group, QWidget* parent);

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    std::vector<AppStops::Group> groups_;
    bool loaded_ = false;
    std::int64_t revision_ = -1;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

class CrashesCard final : public RebuiltCard {
    Q_OBJECT
public:
    CrashesCard(BackgroundQueue& background, CrashStore& store, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild() override;
    QWidget* row(const CrashSummary& summary, QWidget* parent);

    BackgroundQueue& background_;
    CrashStore& store_;
};

// The slow moments of the last seven days; a click opens History at the moment.
class SlowMomentsCard final : public RebuiltCard {
    Q_OBJECT
public:
    SlowMomentsCard(PipelineServices& pipeline, BackgroundQueue& background, std::function<void(double)> open,
                    QWidget* parent = nullptr);
    void load();

private:
    void rebuild() override;
    QWidget* row(const SlowMoment& moment, QWidget* parent);

    PipelineServices& pipeline_;
    BackgroundQueue& background_;
    std::function<void(double)> open_;
    std::vector<SlowMoment> moments_;
    bool loaded_ = false;
    std::int64_t revision_ = -1;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

// The desktop indexer: a full card while it indexes (and 30 s after), else one status line; nothing before
// its volumes were read.
class SpotlightCard final : public QWidget {
    Q_OBJECT
public:
    SpotlightCard(SearchIndexService& searchIndex, MonitorReader& monitor, BackgroundQueue& background,
                  QWidget* parent = nullptr);
    std::vector<std::string> texts() const;

private:
    void read();
    void redraw();
    void rebuild(const SpotlightStatus& status);
    SpotlightStatus status() const;

    SearchIndexService& searchIndex_;
    MonitorReader& monitor_;
    BackgroundQueue& background_;
    std::optional<std::vector<SpotlightStatus::Volume>> volumes_;
    bool installed_ = true;
    std::optional<double> lastBusy_;
    std::optional<bool> wasIndexing_;
    bool rebuildStarted_ = false;
    bool reading_ = false;
    std::optional<bool> showingCard_;
    QTimer timer_;
};

// The cloud drive's sync: a card only while it needs attention, read on a rhythm of its own.
class ICloudCard final : public RebuiltCard {
    Q_OBJECT
public:
    ICloudCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent = nullptr);

private:
    void read();
    void rebuild() override;

    MonitorReader& monitor_;
    BackgroundQueue& background_;
    std::optional<ICloudStatus> status_;
    QTimer timer_;
};

}  // namespace korvista
