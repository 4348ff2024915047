/*
 * Joins the hang detector, the window polling and the check-up once a monitor is attached, and
 * gives them the clock and the ways between threads. Work leaves through detached() and comes back
 * through onMain().
 */
#include "Korvista/App/DiagnosisServices.hpp"

#include <QMetaObject>
#include <QPointer>

#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

// clock_ is taken from the member common_, as the parameter has been moved from by then. This
// relies on common_ being declared before clock_.
DiagnosisServices::DiagnosisServices(ServicesCommon common, Environment environment,
                                     BackgroundTasks& background, PipelineServices& pipeline,
                                     StorageServices& storage)
    : common_(std::move(common)),
      env_(std::move(environment)),
      clock_(common_.clock ? *common_.clock : Clock::system()),
      background_(background),
      pipeline_(pipeline),
      storage_(storage) {}

DiagnosisServices::~DiagnosisServices() = default;

void DiagnosisServices::attach(MonitorReader& monitor) {
    KORVISTA_ASSERT_MAIN_THREAD();
    monitor_ = &monitor;
    // Becomes null when this object is destroyed, so a late callback does nothing.
    QPointer<DiagnosisServices> self(this);
    hangs_.onHangStarted = [self](const HangDetector::Hang& hang) {
        if (self) self->sampleFreeze(hang);
    };
    hangs_.onHangEnded = [self](const HangDetector::Hang& hang) {
        if (self) self->freezeEnded(hang);
    };
    // Comes after both callbacks are set, so no hang is found without being reported.
    startHangPolling();
    testFreezeIfRequested();
    startCheckUp();
}

void DiagnosisServices::prepareForQuit() {
    KORVISTA_ASSERT_MAIN_THREAD();
    // The finder is made on first use; without one there is nothing to bring back. The run is
    // cancelled before the hidden items are shown again.
    if (gpuCauseFinder_) {
        gpuCauseFinder_->cancel();
        gpuCauseFinder_->showHidden();
    }
}

std::vector<platform::OutputMode> DiagnosisServices::displayOutputs() const {
    return platform::randrOutputs();
}

bool DiagnosisServices::isBuiltInDisplay(const std::string& connector) {
    return platform::isBuiltInConnector(connector);
}

double DiagnosisServices::now() const {
    return clock_.now();
}

void DiagnosisServices::detached(std::function<void()> work) {
    background_.async(std::move(work));
}

void DiagnosisServices::onMain(std::function<void()> work) {
    // Queued even when called on the main thread, so the work never runs inside the caller. Qt
    // drops it if this object is destroyed first.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace korvista
