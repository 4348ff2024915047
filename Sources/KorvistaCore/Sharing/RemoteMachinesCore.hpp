#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Sharing/PrometheusText.hpp"
#include "KorvistaCore/Sharing/RemoteMachine.hpp"
#include "KorvistaCore/Sharing/RemoteStatus.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

class Clock;
class Defaults;
class TaskQueue;

// Why reading one machine failed, for reasons of its own (transport failures keep the HTTP client's).
struct FetchFailure {
    enum class Kind { status, notPaired, notAMetricsPage, notKorvista, newerVersion };
    Kind kind = Kind::status;
    std::int64_t code = 0;  // the HTTP status, for `status`

    static FetchFailure of(Kind kind) { return {kind, 0}; }
    static FetchFailure status(std::int64_t code) { return {Kind::status, code}; }
    std::string message() const;
    friend bool operator==(const FetchFailure&, const FetchFailure&) = default;
};

// A failed read: the model's own reason, the HTTP client's, or a read cancelled on the way.
using ReadError = std::variant<FetchFailure, MiniHTTPClient::Failure, MiniHTTPClient::Cancelled>;
std::string message(const ReadError& error);

struct PairFailure {
    enum class Kind { unreachable, wrongCode, closed };
    Kind kind = Kind::unreachable;
    std::string text;  // for `unreachable`

    static PairFailure unreachable(std::string text) { return {Kind::unreachable, std::move(text)}; }
    static PairFailure of(Kind kind) { return {kind, {}}; }
    std::string message() const;
    friend bool operator==(const PairFailure&, const PairFailure&) = default;
};

// Adding a server fails with a refused address or with the error of its first read.
using AddFailure = std::variant<RemoteMachine::AddressError, ReadError>;
std::string message(const AddFailure& failure);

// The live state of one watched machine.
struct RemoteLive {
    std::optional<RemoteStatus> status;
    std::optional<bool> online;
    std::optional<double> lastSeen;  // seconds since 1970
    std::optional<std::string> error;
    bool needsPairing = false;
    std::int64_t failures = 0;
    friend bool operator==(const RemoteLive&, const RemoteLive&) = default;
};

// A running browse for other machines that share; destroying it stops it.
class ServiceBrowser {
public:
    struct Events {
        // Every service name the browser reports now, once per change.
        std::function<void(std::vector<std::string> names)> changed;
        // True once the browser runs, false when it fails.
        std::function<void(bool ready)> ready;
    };
    virtual ~ServiceBrowser() = default;
};
using ServiceBrowserFactory = std::function<std::unique_ptr<ServiceBrowser>(ServiceBrowser::Events)>;
// Finds the address of a service by its name; none when it cannot be resolved. Blocks its caller.
using ServiceResolver =
    std::function<std::optional<MiniHTTPClient::Endpoint>(const std::string& name, std::stop_token stop)>;

struct RemoteNotice {
    std::string identifier;
    std::string title;
    std::string body;
    std::string thread;
    friend bool operator==(const RemoteNotice&, const RemoteNotice&) = default;
};

// The machines this one watches: other machines that share their summary and node_exporter servers. It keeps
// the saved list, reads every machine on a schedule (every 5 s while the page shows, once a minute otherwise
// when notices are on), keeps one live state per machine, posts offline and back notices, browses for sharing
// machines and pairs with them, adds servers, renames and removes.
//
// Confined to the `main` queue of its environment: every call, and the change callback, runs there. Reads run
// on a pool of their own, all machines of a pass side by side, and come back to `main`; a cancelled read
// changes nothing.
class RemoteMachinesCore {
public:
    static constexpr std::string_view machinesKey{"remoteMachines"};
    static constexpr std::string_view notifyKey{"remoteNotifyOffline"};
    static constexpr double pagePeriod = 5;
    static constexpr double backgroundPeriod = 60;
    static constexpr double macTimeout = 8;
    static constexpr double serverTimeout = 10;
    // machines.json holds the machines a person added, a few hundred bytes each: 1 MiB holds thousands of
    // them, and a larger file is kept aside unread.
    static constexpr std::size_t machinesFileLimit = std::size_t{1} << 20;

    struct Environment {
        TaskQueue* main = nullptr;
        Defaults* defaults = nullptr;
        const Clock* clock = nullptr;  // none: the system clock
        // "machines.json" when KORVISTA_SECRETS_DIR is set; none: the setting holds the list.
        std::optional<std::filesystem::path> machinesFile;
        // Where a machine list in the setting that does not decode is kept aside.
        std::filesystem::path settingsFolder = Paths::settingsFile().parent_path();
        // The bearer token of a watched machine, by its id; the writer deletes it when given none and says
        // whether the store now holds what it was given.
        std::function<std::optional<std::string>(const std::string& id)> readToken;
        std::function<bool(const std::optional<std::string>& token, const std::string& id)> writeToken;
        // One HTTP exchange; blocks its caller (on the read pool).
        std::function<MiniHTTPClient::Result(const MiniHTTP::Request&, const MiniHTTPClient::Endpoint&,
                                             std::string_view host, double timeout, std::stop_token,
                                             BackgroundQueue* lookups)>
            send;
        ServiceResolver resolve;        // none: a service name is never resolved
        ServiceBrowserFactory browser;  // none: nothing is browsed
        std::function<void(const RemoteNotice&)> post;
        // Whether this machine shares, and the names its own announcement goes by.
        std::function<bool()> sharing;
        std::function<std::vector<std::string>()> ownNames;
        std::function<std::string()> thisName;  // sent when pairing
        bool snapshotMode = false;              // nothing is browsed

        // The application's: the secret store, the HTTP client, KORVISTA_SECRETS_DIR, KORVISTA_SNAPSHOTS.
        static Environment live(Defaults& defaults);
    };

    explicit RemoteMachinesCore(Environment environment);
    ~RemoteMachinesCore();
    RemoteMachinesCore(const RemoteMachinesCore&) = delete;
    RemoteMachinesCore& operator=(const RemoteMachinesCore&) = delete;

    const std::vector<RemoteMachine>& machines() const { return machines_; }
    const std::map<std::string, RemoteLive>& live() const { return live_; }
    const std::vector<std::string>& discovered() const { return discovered_; }
    bool browsing() const { return browsing_; }
    // The browser said it cannot run (no Avahi daemon answers): nothing is found until it runs again.
    bool discoveryOff() const { return discoveryOff_; }
    bool notifyOffline() const { return notifyOffline_; }
    bool pageVisible() const { return pageVisible_; }
    bool refreshing() const { return pass_ != nullptr; }

    // After every change of the lists, the live states, browsing or the switch.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void setNotifyOffline(bool on);
    void pageAppeared();
    void pageDisappeared();
    // Arms the once-a-minute check when notices are on and a machine is saved; disarms it otherwise.
    void scheduleBackground();

    // One pass over all machines; `done` runs when it ends (at once when a pass runs or none is saved).
    void refreshAll(std::function<void()> done = {});
    // Reads one machine and updates its live state and notices.
    void refresh(const RemoteMachine& machine, std::function<void()> done = {});

    struct PairArguments {
        std::optional<std::string> serviceName;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        std::string code;
        std::optional<RemoteMachine> replacing;
    };
    // `done` gets none once the machine is saved and read once, else why pairing failed.
    void pair(PairArguments arguments, std::function<void(std::optional<PairFailure>)> done);
    // `done` gets none once the server is saved and read once.
    void addServer(const std::string& address, const std::string& name, bool force,
                   std::function<void(std::optional<AddFailure>)> done);
    void rename(const RemoteMachine& machine, const std::string& name);
    void remove(const RemoteMachine& machine);

    // The found names minus the saved machines' service names and, while sharing, this machine's own names.
    void discoveredChanged(const std::vector<std::string>& names);

    // The endpoint of an address and its Host header: "[v6]:port" for an IPv6 host.
    static std::string hostHeader(const std::string& host, std::uint16_t port);
    // The store's identifier of a machine's notices.
    static std::string noticeIdentifier(const std::string& id) { return "remote-offline-" + id; }

    struct Shared;

private:
    struct Pass;
    struct Outcome;

    void startBrowsing();
    void stopBrowsing();
    void pageLoop(std::uint64_t generation);
    void cancelPass();
    void apply(const RemoteMachine& machine, Outcome outcome);
    void save();
    void changed();
    double now() const;
    // Runs `work` on the read pool; its stop source is stopped by cancel() or at destruction.
    std::uint64_t spawn(std::function<void(std::stop_token, std::uint64_t op)> work);
    // Reads and checks one metrics page; on the read pool.
    std::variant<NodeExporterReading, ReadError> readNodeExporter(const MiniHTTPClient::Endpoint& endpoint,
                                                                  const std::string& host,
                                                                  const std::string& path,
                                                                  std::stop_token stop);
    void finished(std::uint64_t op);
    bool cancelled(std::uint64_t op) const;

    Environment env_;
    std::shared_ptr<Shared> shared_;
    std::vector<RemoteMachine> machines_;
    std::map<std::string, RemoteLive> live_;
    std::vector<std::string> discovered_;
    bool browsing_ = false;
    bool discoveryOff_ = false;
    bool notifyOffline_ = false;
    struct Previous {
        NodeExporterReading reading;
        std::uint64_t at = 0;  // monotonic nanoseconds
    };
    std::map<std::string, Previous> previous_;
    std::unique_ptr<ServiceBrowser> browser_;
    bool pageVisible_ = false;
    std::uint64_t pageGeneration_ = 0;
    std::optional<std::uint64_t> pageTimer_;
    std::optional<std::uint64_t> backgroundTimer_;
    std::unique_ptr<Pass> pass_;
    std::set<std::string> notifiedOffline_;
    std::map<std::uint64_t, std::stop_source> inflight_;
    std::uint64_t nextOp_ = 0;
    std::function<void()> onChange_;
    BackgroundQueue lookups_{"at.quorvel.korvista.remote.lookups", 4};
    BackgroundQueue reads_{"at.quorvel.korvista.remote", 16};
    BackgroundTasks tasks_{reads_};
};

}  // namespace korvista
