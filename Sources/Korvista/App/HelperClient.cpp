#include "Korvista/App/HelperClient.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperDriveLogs.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Helper/HelperSocket.hpp"

namespace korvista {

namespace {

// Failures in a row after which the box pauses, and the pauses before it tries again, longer while the tries
// fail (the last one repeats): a helper that comes back, restarted or after a freeze, is used again without
// the user, and one that stays away costs a call every few minutes.
constexpr int kFailureLimit = 5;
constexpr std::array kPauseSeconds{10, 60, 300};

}  // namespace

ConnectionBox::ConnectionBox(Options options) : options_(std::move(options)) {}

ConnectionBox::~ConnectionBox() {
    invalidate();
}

void ConnectionBox::invalidate() {
    std::lock_guard guard(lock_);
    fd_.reset();
}

void ConnectionBox::reset(bool enabled) {
    std::lock_guard guard(lock_);
    enabled_ = enabled;
    failures_ = 0;
    pausedUntil_.reset();
    pauses_ = 0;
}

bool ConnectionBox::enabled() const {
    std::lock_guard guard(lock_);
    return enabled_ && !(pausedUntil_ && options_.clock->monotonicNanos() < *pausedUntil_);
}

int ConnectionBox::failures() const {
    std::lock_guard guard(lock_);
    return failures_;
}

void ConnectionBox::fail(int count) {
    std::lock_guard guard(lock_);
    failures_ += count;
    // The count stays at the limit through a pause, so a failed try pauses again at once.
    if (failures_ < kFailureLimit) return;
    const auto seconds = kPauseSeconds[std::min(pauses_, kPauseSeconds.size() - 1)];
    pausedUntil_ = options_.clock->monotonicNanos() + static_cast<std::uint64_t>(seconds) * 1'000'000'000;
    ++pauses_;
}

void ConnectionBox::succeed() {
    std::lock_guard guard(lock_);
    failures_ = 0;
    pausedUntil_.reset();
    pauses_ = 0;
}

std::map<std::int32_t, PrivilegedUsage> ConnectionBox::usage(const std::vector<std::int32_t>& pids) {
    std::map<std::int32_t, PrivilegedUsage> out;
    platform::FileDescriptor fd;
    {
        std::lock_guard guard(lock_);
        if (!enabled_ || pids.empty()) return out;
        if (pausedUntil_ && options_.clock->monotonicNanos() < *pausedUntil_) return out;
        // The connection is this call's until it is put back.
        fd = std::move(fd_);
    }
    // A helper that ended (it lives ten minutes) closed its side: a new connection starts the next one.
    if (fd && platform::peerHungUp(fd.get())) fd.reset();
    // A connection that cannot be made or breaks counts twice: once for the connection, once for the
    // answer that never came.
    const auto broken = [&] {
        fd.reset();
        fail(2);
        return std::map<std::int32_t, PrivilegedUsage>{};
    };
    // The helper closes a connection that has been idle a while, and ends after ten minutes: a kept
    // connection it closed as this request went out is made again once, within the same time limit.
    bool reused = fd.valid();
    // The helper looks at the first maxPids of a request: more are asked in several requests on the
    // connection, each answer within its own time limit.
    std::vector<HelperProcessUsage> records;
    for (std::size_t from = 0; from < pids.size(); from += HelperConstants::maxPids) {
        const std::vector<std::int32_t> batch(
            pids.begin() + static_cast<std::ptrdiff_t>(from),
            pids.begin() +
                static_cast<std::ptrdiff_t>(std::min(pids.size(), from + HelperConstants::maxPids)));
        const double limit = options_.timeoutSeconds *
                             std::max(1.0, static_cast<double>(batch.size()) /
                                               static_cast<double>(HelperConstants::callTimeoutPids));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(limit));
        std::string reply;
        for (bool answered = false; !answered;) {
            if (!fd) {
                fd.reset(platform::connectUnixSocket(options_.socketPath, deadline));
                if (!fd) return broken();
                if (options_.requireRootPeer) {
                    const auto peer = platform::peerCredentials(fd.get());
                    if (!peer || peer->uid != 0) return broken();
                }
            }
            const auto again = [&] {
                if (!reused) return false;
                fd.reset();
                reused = false;
                return true;
            };
            if (!platform::writeFrame(fd.get(), HelperRequest::usage(batch), deadline)) {
                if (again()) continue;
                return broken();
            }
            switch (platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes, deadline)) {
                case platform::FrameRead::ok: answered = true; break;
                case platform::FrameRead::timedOut:
                case platform::FrameRead::tooLarge:
                    // The answer may still come: the connection goes, so it is never read as the next call's.
                    fd.reset();
                    fail(1);
                    return out;
                case platform::FrameRead::closed:
                case platform::FrameRead::failed:
                    if (again()) continue;
                    return broken();
            }
        }
        reused = false;
        auto decoded = HelperProcessUsage::decode(reply);
        if (!decoded) {
            fd.reset();
            fail(1);
            return out;
        }
        records.insert(records.end(), std::make_move_iterator(decoded->begin()),
                       std::make_move_iterator(decoded->end()));
    }
    {
        std::lock_guard guard(lock_);
        if (!fd_)
            fd_ = std::move(fd);
        else
            fd.reset();  // another caller made one meanwhile
    }
    // Only failures in a row disable the box: one slow moment now and then never adds up.
    succeed();
    for (const auto& r : records) {
        // The first record of a pid wins.
        out.try_emplace(r.pid,
                        static_cast<double>(r.startSeconds) + static_cast<double>(r.startMicroseconds) / 1e6,
                        r.footprint, r.cpuTicks, r.diskRead, r.diskWritten, r.energyNJ, r.path);
    }
    return out;
}

DriveHealth::HelperLogs ConnectionBox::nvmeLogs() {
    if (!enabled()) return std::nullopt;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(options_.timeoutSeconds));
    const platform::FileDescriptor fd(platform::connectUnixSocket(options_.socketPath, deadline));
    if (!fd) return std::nullopt;
    if (options_.requireRootPeer) {
        const auto peer = platform::peerCredentials(fd.get());
        if (!peer || peer->uid != 0) return std::nullopt;
    }
    if (!platform::writeFrame(fd.get(), HelperDriveLogs::request(), deadline)) return std::nullopt;
    std::string reply;
    if (platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes, deadline) !=
        platform::FrameRead::ok)
        return std::nullopt;
    return HelperDriveLogs::decode(reply);
}

HelperClient::Environment HelperClient::Environment::live(const std::string& applicationFolder) {
    Environment env;
    env.helperProgram = applicationFolder + "/" + std::string(HelperConstants::programName);
    env.connection.socketPath = std::string(HelperConstants::socketPath);
    if (const char* socket = std::getenv("KORVISTA_HELPER_SOCKET"); socket != nullptr && *socket != '\0') {
        env.connection.socketPath = socket;
        env.connection.requireRootPeer = false;
    }
    env.connection.timeoutSeconds = HelperConstants::callTimeoutSeconds;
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
            next.kind = box_->failures() >= kFailureLimit ? HelperState::Kind::notResponding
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

void HelperClient::attach(Monitor& monitor) {
    monitor.setPrivilegedUsage(
        [box = box_](const std::vector<std::int32_t>& pids) { return box->usage(pids); });
    monitor.setDriveHelperLogs([box = box_] { return box->nvmeLogs(); });
}

}  // namespace korvista
