#include "Korvista/App/HelperClient.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <memory>

#include "HelperShared/HelperConstants.hpp"
#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista {

HelperClient::Environment HelperClient::Environment::live(const std::string& applicationFolder) {
    Environment env;
    env.helperProgram = applicationFolder + "/" + std::string(HelperConstants::programName);
    env.connection = ConnectionBox::Options::live();
    return env;
}

HelperClient::HelperClient(Environment environment, BackgroundQueue& background, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      tasks_(std::make_unique<BackgroundTasks>(background)),
      box_(std::make_shared<ConnectionBox>(env_.connection)) {}

HelperClient::~HelperClient() {
    tasks_->close();
    if (installing_) installing_->cancel();
    tasks_->wait();
}

void HelperClient::stop() {
    tasks_->close();
    if (installing_) installing_->cancel();
    tasks_->wait();
    // A withdrawn installer's own report may still be on its way; nothing is busy any more.
    installing_.reset();
    setBusy(false);
}

std::function<platform::UnitFileStatus()> HelperClient::unitStatusReader() const {
    if (env_.unitStatus) return env_.unitStatus;
    return [bus = env_.busAddress] { return platform::unitFileStatus(HelperConstants::socketUnit, bus, 1); };
}

void HelperClient::setState(HelperState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void HelperClient::setLastError(std::optional<std::string> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

void HelperClient::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void HelperClient::refresh() {
    KORVISTA_ASSERT_MAIN_THREAD();
    // The service manager may take up to its time-out to answer, so it is asked off the main thread. Only the
    // latest refresh's answers count: a slower earlier one never overwrites them.
    const auto generation = ++refreshes_;
    QPointer<HelperClient> weak(this);
    tasks_->async([read = unitStatusReader(), weak, generation] {
        const auto status = read();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, status] {
                if (weak && weak->refreshes_ == generation) weak->apply(status, generation);
            },
            Qt::QueuedConnection);
    });
}

void HelperClient::apply(platform::UnitFileStatus status, std::uint64_t generation) {
    HelperState next;
    switch (status) {
        case platform::UnitFileStatus::missing: next.kind = HelperState::Kind::notInstalled; break;
        case platform::UnitFileStatus::present:
            next.kind = box_->failures() >= ConnectionBox::failureLimit ? HelperState::Kind::notResponding
                                                                        : HelperState::Kind::running;
            break;
        case platform::UnitFileStatus::unknown:
            next = HelperState::unavailable(std::string(HelperSectionRules::unknownStatus));
            break;
    }
    setState(next);
    const bool running = next.kind == HelperState::Kind::running;
    // A box pausing after failures keeps its pauses: it tries again by itself, and the helper that comes
    // back is used without another refresh.
    if (status != platform::UnitFileStatus::present || running) box_->reset(running);
    {
        // Without the unit nothing starts a helper for the box: the socket is tried now and then.
        std::lock_guard guard(seek_->lock);
        seek_->on = status != platform::UnitFileStatus::present;
        seek_->triedAt.reset();
    }
    if (status != platform::UnitFileStatus::present) {
        useAnsweringSocket(generation);
        return;
    }
    if (!running) return;

    // The probe asks for this process's own figures; its answer counts only while the helper is still
    // installed.
    QPointer<HelperClient> weak(this);
    tasks_->async([box = box_, read = unitStatusReader(), weak, generation] {
        const bool answered = !box->usage({platform::ownProcessId()}).empty();
        if (read() != platform::UnitFileStatus::present) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, answered] {
                if (!weak || weak->refreshes_ != generation) return;
                weak->setState(HelperState{
                    answered ? HelperState::Kind::running : HelperState::Kind::notResponding, {}});
            },
            Qt::QueuedConnection);
    });
}

void HelperClient::useAnsweringSocket(std::uint64_t generation) {
    // Without the unit (no service manager, or a helper served otherwise) a helper that answers on the socket
    // is used all the same. The probe has a box of its own, so its failures do not count against the shared
    // one.
    QPointer<HelperClient> weak(this);
    tasks_->async([options = env_.connection, weak, generation] {
        ConnectionBox probe(options);
        probe.reset(true);
        if (probe.usage({platform::ownProcessId()}).empty()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation] {
                if (!weak || weak->refreshes_ != generation) return;
                weak->box_->reset(true);
                std::lock_guard guard(weak->seek_->lock);
                weak->seek_->on = false;
            },
            Qt::QueuedConnection);
    });
}

void HelperClient::runInstaller(const char* argument, std::function<void(std::optional<std::string>)> done) {
    setBusy(true);
    QPointer<HelperClient> weak(this);
    std::vector<std::string> argv{env_.pkexec, env_.helperProgram, argument};
    auto cancel = std::make_shared<platform::SpawnCancel>();
    installing_ = cancel;
    const bool queued = tasks_->async([argv = std::move(argv), weak, done = std::move(done), cancel] {
        platform::SpawnOptions options;
        // The password dialog waits for the person; a forgotten one does not keep the question open for good,
        // and quitting withdraws it.
        options.timeoutSeconds = 600;
        options.cancel = cancel.get();
        const auto run = platform::spawn(argv, options);
        std::optional<std::string> error;
        if (!run.started) {
            error = "pkexec could not be started: " + run.startError;
        } else if (!(run.exited() && run.exitStatus == 0)) {
            std::string text = run.errorOutput.empty() ? run.output : run.errorOutput;
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
                text.pop_back();
            error = text.empty() ? "pkexec ended with status " + std::to_string(run.exitStatus) : text;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, done, error, cancel] {
                if (!weak) return;
                if (weak->installing_ == cancel) weak->installing_.reset();
                weak->setBusy(false);
                done(error);
            },
            Qt::QueuedConnection);
    });
    if (!queued) {  // stopped: nothing runs any more
        installing_.reset();
        setBusy(false);
    }
}

void HelperClient::install() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (busy_) return;
    runInstaller("--install", [this](std::optional<std::string> error) {
        if (error) setLastError(std::move(error));
        refresh();
    });
}

void HelperClient::uninstall() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (busy_) return;
    runInstaller("--uninstall", [this](std::optional<std::string> error) {
        if (error) setLastError(std::move(error));
        box_->invalidate();
        refresh();
    });
}

void HelperClient::reinstall() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (busy_) return;
    // Installing replaces the program and the units and restarts a helper that hangs, so one password
    // request does the removal's work too.
    box_->invalidate();
    box_->reset(false);
    install();
}

ProcessSampler::PrivilegedUsageFn HelperClient::usageFunction() const {
    return [box = box_, seek = seek_, options = env_.connection](const std::vector<std::int32_t>& pids) {
        if (!pids.empty() && !box->enabled()) {
            bool due = false;
            {
                std::lock_guard guard(seek->lock);
                const auto now = options.clock->monotonicNanos();
                const auto pause = static_cast<std::uint64_t>(HelperConstants::shortPauseSeconds * 1e9);
                due = seek->on && (!seek->triedAt || now - *seek->triedAt >= pause);
                if (due) seek->triedAt = now;
            }
            if (due) {
                // A probe of its own, so its failures do not count against the box.
                ConnectionBox probe(options);
                probe.reset(true);
                if (!probe.usage({platform::ownProcessId()}).empty()) {
                    std::lock_guard guard(seek->lock);
                    if (seek->on) {
                        seek->on = false;
                        box->reset(true);
                    }
                }
            }
        }
        return box->usage(pids);
    };
}

void HelperClient::attach(Monitor& monitor) {
    monitor.setPrivilegedUsage(usageFunction());
    monitor.setDriveHelperLogs([box = box_] { return box->nvmeLogs(); });
    // Processes that end between readings are placed from the kernel's record of each exit: heard by the
    // app itself as root, else through the helper.
    // Made on the sampler queue at its first take: asking the helper must not hold up the launch.
    monitor.setExitRecords(
        [options = env_.connection, exits = std::shared_ptr<platform::ExitRecordSource>()]() mutable {
            if (!exits) exits = exitRecords(options);
            return exits->take();
        });
}

}  // namespace korvista
