#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Settings/HelperSectionRules.hpp"
#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Helper/ServiceStatus.hpp"

namespace korvista {

class BackgroundQueue;
class BackgroundTasks;
class Monitor;
namespace platform {
class SpawnCancel;
}

// The connection to the helper, shared by the main thread and the sampler queue. The lock guards the
// fields and is never held while waiting for the helper; a call takes the connection out of the box for
// its duration, so two callers never read each other's answers.
class ConnectionBox {
public:
    struct Options {
        std::string socketPath;
        // Only a helper running as root is believed; tests serve as themselves.
        bool requireRootPeer = true;
        // The limit of a request of up to HelperConstants::callTimeoutPids pids; a larger one's grows in
        // proportion.
        double timeoutSeconds = 0.5;
        // Times the pauses after failures (its monotonic clock).
        const Clock* clock = &Clock::system();
    };
    explicit ConnectionBox(Options options);
    ~ConnectionBox();
    ConnectionBox(const ConnectionBox&) = delete;
    ConnectionBox& operator=(const ConnectionBox&) = delete;

    // The figures of the listed processes by pid; empty for every failure. More pids than the helper looks at
    // in one request are asked in several, each waiting at most its time-out for connecting, sending and the
    // reply together. A call that gets no decodable reply counts one failure, a connection that cannot be
    // made or breaks one more; after five failures in a row the box pauses (calls return at once, asking
    // nothing), then tries again by itself: 10 s, then 1 min, then every 5 min while the try fails. A call
    // answered clears the count and the pauses. A kept connection the helper closed before answering is made
    // again once within the same time-out and counts nothing.
    std::map<std::int32_t, PrivilegedUsage> usage(const std::vector<std::int32_t>& pids);
    // The drives' NVMe log pages the helper read, by device, on a connection of its own within the time-out;
    // none while the box is off or pausing, and when the helper does not answer or answers what does not
    // decode. Rare (once per drive inventory), so it counts no failures: the usage calls do.
    DriveHealth::HelperLogs nvmeLogs();
    // Closes the connection; the next call makes a new one.
    void invalidate();
    // Sets whether calls go out and clears the failure count and the pauses.
    void reset(bool enabled);
    // Whether a call now goes out: enabled and not in a pause.
    bool enabled() const;
    int failures() const;

private:
    void fail(int count);
    void succeed();

    const Options options_;
    mutable std::mutex lock_;
    platform::FileDescriptor fd_;
    bool enabled_ = false;
    int failures_ = 0;
    // After failures in a row: no call goes out before this (the clock's monotonic nanoseconds).
    std::optional<std::uint64_t> pausedUntil_;
    std::size_t pauses_ = 0;  // pauses in a row, for the length of the next
};

// The application's side of the privileged helper: whether it is installed and answers, installing and
// removing it through pkexec, and the usage function handed to the monitor. Main thread, but for the box.
// The service manager's answer, the probe and pkexec run on the background queue it is given.
class HelperClient final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The bus the service manager is asked on; empty: the system bus.
        std::string busAddress;
        ConnectionBox::Options connection;
        // The program that runs the helper's installer as root, and the helper program it runs.
        std::string pkexec = "/usr/bin/pkexec";
        std::string helperProgram;
        // How the unit's state is asked, on the background queue; empty: systemd over `busAddress`.
        std::function<platform::UnitFileStatus()> unitStatus;

        // This system: the helper beside the application, its socket, or KORVISTA_HELPER_SOCKET (whose peer
        // is believed whatever its user).
        static Environment live(const std::string& applicationFolder);
    };

    HelperClient(Environment environment, BackgroundQueue& background, QObject* parent = nullptr);
    // Stops as stop() does.
    ~HelperClient() override;

    // At quit, before the background queue drains: a password question still open is withdrawn (pkexec is
    // ended), the probe and the installer run out, and nothing starts afterwards.
    void stop();

    const HelperState& state() const { return state_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The settings section may clear the error.
    void setLastError(std::optional<std::string> error);
    // An install or removal is running (pkexec may be waiting for the password).
    bool isBusy() const { return busy_; }

    // Reads the unit's state off the main thread, then enables the box when installed and probes the helper;
    // the state changes when the answers come.
    void refresh();
    void install();
    void uninstall();
    void reinstall();
    // Hands the monitor the usage function (which holds the box, not the client).
    void attach(Monitor& monitor);

    ConnectionBox& box() { return *box_; }

signals:
    void stateChanged();
    void lastErrorChanged();
    void busyChanged();

private:
    // How the unit's state is read, callable from any thread.
    std::function<platform::UnitFileStatus()> unitStatusReader() const;
    // Applies a refresh's unit state and starts its probe.
    void apply(platform::UnitFileStatus status, std::uint64_t generation);
    void setState(HelperState state);
    void setBusy(bool busy);
    // Runs the helper with `argument` through pkexec off the main thread, then `done` on it with the error.
    void runInstaller(const char* argument, std::function<void(std::optional<std::string>)> done);

    Environment env_;
    std::unique_ptr<BackgroundTasks> tasks_;
    std::shared_ptr<platform::SpawnCancel> installing_;  // the running installer's, while there is one
    std::shared_ptr<ConnectionBox> box_;
    HelperState state_;
    std::optional<std::string> lastError_;
    bool busy_ = false;
    std::uint64_t refreshes_ = 0;
};

}  // namespace korvista
