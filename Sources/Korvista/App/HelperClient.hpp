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

#include "HelperShared/HelperConnection.hpp"
#include "Korvista/Models/Settings/HelperSectionRules.hpp"
#include "Platform/Helper/ServiceStatus.hpp"

namespace korvista {

class BackgroundQueue;
class BackgroundTasks;
class Monitor;
namespace platform {
class SpawnCancel;
}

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
    // the state changes when the answers come. Without the unit, the box is enabled when the socket answers
    // all the same (the state stays as the service manager tells it), then or later: until one answers, the
    // usage function tries the socket once every HelperConstants::shortPauseSeconds.
    void refresh();
    void install();
    void uninstall();
    void reinstall();
    // Hands the monitor the usage function (which holds the box, not the client).
    void attach(Monitor& monitor);
    // The usage function the monitor is handed, called on the sampler queue each reading: the box's figures,
    // after a try of the socket when the box is off for want of an answer and the last try is a short pause
    // ago (a try where nothing listens costs nothing; one that hangs at most the time-out).
    ProcessSampler::PrivilegedUsageFn usageFunction() const;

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
    // Without the unit: enables the box once a probe of the socket is answered.
    void useAnsweringSocket(std::uint64_t generation);
    void setState(HelperState state);
    void setBusy(bool busy);
    // Runs the helper with `argument` through pkexec off the main thread, then `done` on it with the error.
    void runInstaller(const char* argument, std::function<void(std::optional<std::string>)> done);

    Environment env_;
    std::unique_ptr<BackgroundTasks> tasks_;
    std::shared_ptr<platform::SpawnCancel> installing_;  // the running installer's, while there is one
    std::shared_ptr<ConnectionBox> box_;
    // Without the unit and an answer: the socket is tried now and then from the sampler queue.
    struct Seek {
        std::mutex lock;
        bool on = false;
        std::optional<std::uint64_t> triedAt;  // the clock's monotonic nanoseconds
    };
    std::shared_ptr<Seek> seek_ = std::make_shared<Seek>();
    HelperState state_;
    std::optional<std::string> lastError_;
    bool busy_ = false;
    std::uint64_t refreshes_ = 0;
};

}  // namespace korvista
