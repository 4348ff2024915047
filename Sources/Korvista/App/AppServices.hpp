#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/BackupService.hpp"
#include "Korvista/App/DesktopActions.hpp"
#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/App/LoginItemService.hpp"
#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/PrivacyService.hpp"
#include "Korvista/App/SearchIndexService.hpp"
#include "Korvista/App/SecurityService.hpp"
#include "Korvista/App/ServicesCommon.hpp"
#include "Korvista/App/StartupItemsService.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Audio/AppVolumeController.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Models/Storage/SpeedTestModel.hpp"
#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Diagnosis/WindowPings.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "KorvistaCore/Services/TickPipeline.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class BackgroundQueue;
class BackgroundTasks;
class Clock;
class Defaults;
class Monitor;
class NotificationHandler;
class TaskQueue;
class WidgetPublisher;

// The application's services, by topic: the pipeline's face (`PipelineServices`: what the tick pipeline
// publishes and the views' commands to it), storage (`StorageServices`), hangs, freezes and the check-up
// (`DiagnosisServices`), the system's status (one service each: startup items, security, backups, the
// microphone and camera users, the login item, the file indexer's reset), the desktop's file manager and
// previewer (`DesktopActions`) and the per-app volume. This object
// makes them over one environment, wires them to the monitor and ends them at quit; the views and the tray
// are handed the topics they use, never this object. Main thread only.
class AppServices final : public QObject {
    Q_OBJECT
public:
    // What the tick pipeline works with besides the common part.
    struct PipelineEnvironment {
        // The pipeline's queue; none: its own serial queue "at.quorvel.korvista.pipeline".
        std::function<std::unique_ptr<TaskQueue>()> makeQueue;
        std::function<std::unique_ptr<ProjectScanner>()> makeScanner;
        std::function<bool(const DevServer&)> stopServer;  // ProjectScanner::stop
        const ProcessActions::System* processActions = nullptr;
        std::function<std::vector<DeviceBattery>()> accessories;  // DeviceBatterySampler::sample
        // App stops from the journal (AppStops::read); runs on the background queue.
        std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeout)> readStops;
        // The router, one ping run and the VPN connections; run on the background queue. Empty: nothing is
        // read (live(): this machine's).
        NetworkWatchService::Environment network;
    };

    // What the object works with, one part per topic; the application's own is `live()` over its settings
    // and notifications.
    struct Environment {
        ServicesCommon common;
        NotificationHandler* notificationHandler = nullptr;  // installed at attach
        BackgroundQueue* background = nullptr;               // slow reads; none: the object's own
        PipelineEnvironment pipeline;
        // What the storage models scan and measure with; empty members: this machine's own.
        StorageServices::Engines storage;
        // The freeze samples, the simulated hang, the window polls and the check-up; empty members: this
        // machine's.
        DiagnosisServices::Environment diagnosis;
        // What the backup watcher reads; empty: nothing (no backup is set up), live(): this machine's
        // backups.
        std::function<TimeMachineInfo()> backup;
        // The per-app volume's sound server and app resolver; empty: the user's server, this machine's apps.
        std::function<AppVolumeController::Environment()> volume;
        // Where the file manager and the file previewer are asked.
        platform::DesktopBus desktop = platform::DesktopBus::session();

        static Environment live(Defaults& defaults, NotificationPoster& notifications,
                                NotificationHandler& handler);
    };

    explicit AppServices(Environment environment);
    ~AppServices() override;

    // Wires the services to the monitor, once, before the monitor starts: prunes the history, closes sessions
    // left open by an earlier run, puts the pipeline between the sampler and the monitor's observers,
    // installs the notification handler, attaches the widget publisher behind it and starts the backup
    // watcher, the hang polls and the check-up.
    void attach(Monitor& monitor, WidgetPublisher* publisher = nullptr);
    // At quit: what the graphics cause finder hid comes back, a running recording is stopped, then the
    // partial minute and window are written and the history closed, so its write-ahead log is folded back.
    void prepareForQuit();

    PipelineServices& pipeline() { return *pipelineServices_; }
    StorageServices& storage() { return *storage_; }
    DiagnosisServices& diagnosis() { return *diagnosis_; }
    // The system's status, by topic.
    StartupItemsService& startupItems() { return *startupItems_; }
    SecurityService& security() { return *security_; }
    BackupService& backups() { return *backups_; }
    PrivacyService& privacy() { return *privacy_; }
    LoginItemService& loginItem() { return loginItem_; }
    SearchIndexService& searchIndex() { return *searchIndex_; }
    // The desktop's file manager and file previewer.
    DesktopActions& desktop() { return *desktop_; }
    // Per-app volume: made on first use and kept.
    AppVolumeController& volume();
    // At quit, when the controller was made: every takeover ends and every stream it changed gets its own
    // volume back.
    void stopVolume();

private:
    Environment env_;
    std::unique_ptr<BackgroundQueue> ownBackground_;  // when none is given
    // The slow work of the services in flight; waited for before the services go.
    std::unique_ptr<BackgroundTasks> tasks_;
    // Shared with the monitor's hand-over, which holds it only while it delivers a snapshot.
    std::shared_ptr<TickPipeline> pipeline_;
    std::unique_ptr<PipelineServices> pipelineServices_;
    std::unique_ptr<StorageServices> storage_;
    std::unique_ptr<DiagnosisServices> diagnosis_;
    std::unique_ptr<StartupItemsService> startupItems_;
    std::unique_ptr<SecurityService> security_;
    std::unique_ptr<BackupService> backups_;
    std::unique_ptr<PrivacyService> privacy_;
    LoginItemService loginItem_;
    std::unique_ptr<SearchIndexService> searchIndex_;
    std::unique_ptr<DesktopActions> desktop_;
    std::unique_ptr<AppVolumeController> volume_;
    bool attached_ = false;
};

}  // namespace korvista
