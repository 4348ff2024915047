#pragma once

#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "KorvistaCore/Diagnosis/Diagnosis.hpp"

class QLabel;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class CrashStore;
class Defaults;
class DiagnosisServices;
class MonitorReader;
class PageRegistry;
class PageRequest;
class PipelineServices;
class SearchIndexService;
class StartupItemsService;

// "Why Is It Slow?": the verdict of the machine now with its findings and fixes, then the indexer, cloud
// drive, crashes, slow moments and app stops cards. A verdict is built each time the page comes on screen,
// on "Check again", at once after a quit and again 3 s later; never on a timer. A verdict leaves out the
// processes that have ended since the monitor's last snapshot.
class DiagnosisView final : public QScrollArea {
    Q_OBJECT
public:
    DiagnosisView(PipelineServices& pipeline, StartupItemsService& startup, SearchIndexService& searchIndex,
                  MonitorReader& monitor, PageRequest& pageRequest, BackgroundQueue& background,
                  CrashStore& crashes, QWidget* parent = nullptr);
    ~DiagnosisView() override;

    const std::optional<Diagnosis>& diagnosis() const { return diagnosis_; }
    // Builds the verdict now (the first of a run's two).
    void buildDiagnosis();
    // Builds now, then again once the cloud drive's status was read.
    void run();
    void perform(const Diagnosis::Action& action);
    // Every text the page's verdict and findings show, top to bottom.
    std::vector<std::string> verdictTextsForTests() const;

    // What asks before a quit or restart (a modal question by default), and what restarts and opens the
    // power settings (the session's services by default); tests replace them.
    std::function<bool(const AppListRules::Confirmation&)> ask;
    std::function<void()> restart;
    std::function<void()> openPowerSettings;
    // What quits an app (ProcessActions::quit by default) and tells whether a process still runs (its pid
    // still the same process by default); tests replace them.
    std::function<ProcessActions::Outcome(const AppGroup&)> quit;
    // What tells the user that a quit failed, and why (a warning box by default).
    std::function<void(const std::string& title, const std::string& text)> tell;
    std::function<bool(const ProcessSample&)> alive;
    // Whose programs the page may quit (this user's by default), and whether a quit asks an app's windows to
    // close first (an X11 session by default); tests set them.
    std::uint32_t ownUID = 0;
    bool asksWindows = false;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void appeared();
    void showDiagnosis();

    PipelineServices& pipeline_;
    StartupItemsService& startup_;
    SearchIndexService& searchIndex_;
    MonitorReader& monitor_;
    PageRequest& pageRequest_;
    BackgroundQueue& background_;
    CrashStore& crashes_;
    std::optional<Diagnosis> diagnosis_;
    std::optional<ICloudStatus> iCloud_;
    std::optional<bool> lowPowerMode_;  // read with the iCloud status, off the main thread
    // The processes of an app the user just quit: gone for the verdict built at once, before they have
    // ended; later verdicts ask `alive`.
    std::set<std::pair<std::int32_t, double>> quitting_;
    QWidget* waiting_;
    QWidget* verdict_;
    QVBoxLayout* verdictLayout_;
    QWidget* cards_;
    std::uint64_t appearance_ = 0;
};

// Registers the page "diagnosis" and the cards "GPUCauseCard", "DisplaysCard" and "CheckUpCard".
void registerDiagnosisViews(PageRegistry& pages, PipelineServices& pipeline, DiagnosisServices& diagnosis,
                            StartupItemsService& startup, SearchIndexService& searchIndex,
                            MonitorReader& monitor, Defaults& defaults, PageRequest& pageRequest,
                            BackgroundQueue& background);

}  // namespace korvista
