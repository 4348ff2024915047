#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/App/Published.hpp"
#include "Korvista/App/ServicesCommon.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Diagnosis/WindowPings.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "Platform/Windows/Displays.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;
class Defaults;
class MonitorReader;
class PipelineServices;
class StorageServices;

// Hangs and freezes, the graphics cause finder and the check-up. The apps' windows are asked every 3 s
// whether they answer; a hung app is sampled and a long hang recorded as an alert through the pipeline.
// Main thread only.
class DiagnosisServices final : public QObject {
    Q_OBJECT
public:
    // What this topic works with besides the common part.
    struct Environment {
        // A freeze sample of a hung app (FreezeSample::captureNow); runs on the background queue.
        std::function<std::optional<FreezeSample::Report>(std::int32_t pid, const std::string& name,
                                                          int seconds)>
            captureFreeze;
        // The main process and name of a running app, by desktop id; for the simulated hang.
        std::function<std::optional<std::pair<std::int32_t, std::string>>(const std::string& desktopID)>
            runningApp;
        std::string testFreeze;  // a desktop id whose app gets one simulated hang
        // What asks the apps whether they answer; empty: the X11 session's windows.
        std::function<std::unique_ptr<WindowPings>(WindowPings::AppOf appOf)> makeWindowPings;
        // The check-up's readers, report file, modes and Low Power Mode; empty: this machine's.
        std::function<void(CheckUpService::Environment&)> checkUpEnvironment;
    };

    DiagnosisServices(ServicesCommon common, Environment environment, BackgroundTasks& background,
                      PipelineServices& pipeline, StorageServices& storage);
    ~DiagnosisServices() override;

    // Installs the hang callbacks, starts polling the windows and the check-up's schedule.
    void attach(MonitorReader& monitor);
    // At quit: whatever the graphics cause finder hid comes back, also when quitting cut a run short.
    void prepareForQuit();

    // The detector whose callbacks sample a hung app and, when the hang lasted 5 s or more, record a "hang"
    // alert with the sample's report.
    HangDetector& hangs() { return hangs_; }
    // One poll of the apps' windows (every 3 s while perf.hangs is on).
    void pollHangs();
    // The graphics cause finder, over a window connection of its own made on first use; `gpuCauseChanges`
    // counts the changes of its state.
    GPUCauseFinder& gpuCauseFinder();
    Published<std::uint64_t, DiagnosisServices> gpuCauseChanges;
    // The alert of a hang that lasted long enough; `timeOfDay` formats its start for people.
    static AppAlert freezeAlert(const HangDetector::Hang& hang,
                                const std::optional<FreezeSample::Report>& report, double now,
                                const std::function<std::string(double)>& timeOfDay);

    // The X server's outputs (modes, rates, HDR, VRR) for the displays card; none without an X server.
    std::vector<platform::OutputMode> displayOutputs() const;
    // A laptop's own panel, by its connector's name ("eDP-1", "LVDS1").
    static bool isBuiltInDisplay(const std::string& connector);

    // The check-up: its last report, whether one runs, and "Check now" (run(false)); made at attach.
    // `checkUpChanges` counts the changes of its state.
    CheckUpService& checkUp() { return *checkUp_; }
    Published<std::uint64_t, DiagnosisServices> checkUpChanges;

private:
    void sampleFreeze(const HangDetector::Hang& hang);
    void freezeEnded(const HangDetector::Hang& hang);
    // Tells the pipeline's slow-moment detector which apps hang now.
    void hangsChanged();
    void recordFreeze(const HangDetector::Hang& hang, const std::optional<FreezeSample::Report>& report);
    void testFreezeIfRequested();
    void startCheckUp();
    void startHangPolling();
    double now() const;
    void detached(std::function<void()> work);
    void onMain(std::function<void()> work);

    ServicesCommon common_;
    Environment env_;
    const Clock& clock_;
    BackgroundTasks& background_;
    PipelineServices& pipeline_;
    StorageServices& storage_;
    MonitorReader* monitor_ = nullptr;
    HangDetector hangs_;
    // The sample of each hang not yet ended, by hang id; and when each app (by desktop id, else name) was
    // last sampled.
    std::map<std::string, std::shared_future<std::optional<FreezeSample::Report>>> freezeSamples_;
    std::map<std::string, double> lastFreezeSample_;
    std::map<std::string, HangDetector::Hang> currentHangs_;  // by hang id, until each ends
    std::unique_ptr<WindowPings> windowPings_;
    std::unique_ptr<platform::WindowSystem> finderWindows_;
    std::unique_ptr<GPUCauseFinder> gpuCauseFinder_;
    std::unique_ptr<CheckUpService> checkUp_;
};

}  // namespace korvista
