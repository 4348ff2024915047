#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "KorvistaCore/Sharing/SharePairing.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista {

// Everything of "share this machine" that is not drawn: the switch, the HTTP server and its announcement, the
// one-time pairing code, the paired viewers (kept in the secret store) and their last reads. Each request is
// answered on the server's thread by a fresh ShareResponder serving the summary of the latest published
// snapshot, encoded once per snapshot. The desktop app wraps one instance, calls start() at launch, publishes
// every snapshot while sharing is on and observes it through the change callback.
//
// Thread safety: every public call may come from any thread. Listener states and the pairing timer run
// through `dispatch`, inline by default; the app may pass a function that runs them on its main thread.
class ShareServerCore {
public:
    static constexpr std::string_view settingsKey{"shareThisMac"};

    // Read once from KORVISTA_SHARE, KORVISTA_SHARE_PORT and KORVISTA_SHARE_LOOPBACK.
    struct Environment {
        bool forcedOn = false;
        std::uint16_t preferredPort = 47390;
        bool loopbackOnly = false;
        // True while KORVISTA_SNAPSHOTS is set (screenshot mode).
        bool snapshotMode = false;

        static Environment fromProcess();
        // KORVISTA_SHARE_PORT's rule: a decimal 16-bit number, one leading "+" allowed; 47390 otherwise.
        static std::uint16_t port(const char* text);
    };

    using Dispatch = std::function<void(std::function<void()>)>;

    struct Options {
        Environment environment;
        Defaults* defaults = nullptr;  // holds "shareThisMac"; none: the switch is not stored
        const Clock* clock = nullptr;  // none: the system clock
        Dispatch dispatch;             // none: run inline
        MiniHTTPServer::Limits limits;
        ServiceAdvertiserFactory advertiser = advertiseWithAvahi;
        std::function<std::string()> name;        // none: ThisMac::name()
        std::function<std::string()> model;       // none: macModel()
        std::function<std::string()> appVersion;  // none: ThisMac::appVersion()
        std::chrono::milliseconds pairingLifetime{300'000};
    };

    explicit ShareServerCore(Options options);
    ~ShareServerCore();
    ShareServerCore(const ShareServerCore&) = delete;
    ShareServerCore& operator=(const ShareServerCore&) = delete;

    // Applies the switch; with KORVISTA_SHARE=1 in screenshot mode, also opens a pairing code and writes the
    // line "share test: pairing code <code>" to standard error (platform::log::console), not to the system
    // log.
    void start();

    bool enabled() const;
    // A different value is stored under "shareThisMac" and applied; the current value changes nothing.
    void setEnabled(bool enabled);

    MiniHTTPServer::State state() const;
    std::vector<PairedViewer> viewers() const;
    std::optional<PairingCode> pairing() const;
    std::map<std::string, double> lastRead() const;  // viewer id to the time of its last read or pairing
    std::optional<double> wrongCodeAt() const;
    // The name the announcement went out under once the network took it ("Name #2" after a clash).
    std::optional<std::string> advertisedName() const;

    void startPairing();
    void cancelPairing();
    void remove(const PairedViewer& viewer);

    // Called after every change of the observable state, on the thread that made it, outside any lock.
    void setOnChange(std::function<void()> onChange);

    // The latest snapshot, as an immutable value the requests share; none until the first sample.
    void publish(std::shared_ptr<const SystemSnapshot> snapshot);
    std::shared_ptr<const SystemSnapshot> latest() const;

    // One request, as the server hands it over.
    MiniHTTP::Response handle(const MiniHTTP::Request& request);
    // The encoded summary of the latest snapshot; none before the first sample or when it cannot be encoded.
    std::optional<std::string> summaryData();

    // The paired viewers in the secret store; an item that does not decode is kept aside
    // (SecretStore::keepDamaged) and gives none.
    static std::vector<PairedViewer> loadViewers();

private:
    void apply(std::unique_lock<std::mutex>& lock);
    void listen(std::uint16_t port);
    void listenerChanged(const MiniHTTPServer::State& state, std::uint64_t generation);
    void saveViewers();
    void startPairingLocked();
    void cancelPairingLocked();
    void changed();
    double now() const;
    void expire(std::uint64_t generation);
    // With the lock held: the expiry timer goes, and one that already fired changes nothing.
    void stopExpiryLocked();

    Options options_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    MiniHTTPServer::State state_ = MiniHTTPServer::State::stopped();
    std::vector<PairedViewer> viewers_;
    std::optional<PairingCode> pairing_;
    std::map<std::string, double> lastRead_;
    std::optional<double> wrongCodeAt_;
    std::optional<std::string> advertisedName_;
    std::shared_ptr<const SystemSnapshot> latest_;
    std::shared_ptr<const SystemSnapshot> summaryOf_;  // the snapshot `summary_` was encoded from
    std::shared_ptr<const std::string> summary_;
    std::unique_ptr<MiniHTTPServer> server_;
    std::uint64_t serverGeneration_ = 0;
    bool triedFallbackPort_ = false;
    std::function<void()> onChange_;

    // The pairing code's expiry timer, on the server's own timer queue.
    std::optional<SerialQueue::TimerId> expiry_;
    std::uint64_t expiryGeneration_ = 0;
    bool quitting_ = false;
    // Last: destroyed first, so a timer that is running ends while everything it uses exists.
    SerialQueue timers_{"at.quorvel.korvista.share.timers"};
};

}  // namespace korvista
