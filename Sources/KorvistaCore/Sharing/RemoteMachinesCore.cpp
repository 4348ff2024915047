/*
 * Keeps the list of watched machines, reads them over HTTP and folds the answers into their live
 * state. Control starts on the main queue: a page loop or a background timer calls refreshAll,
 * refresh hands a copy of the machine to a worker through spawn, and the worker posts its outcome
 * back to the main queue, where apply updates live_. Workers leave the lists and maps alone, so
 * those need no lock. Pairing and adding a server also go through a worker and back, and store the
 * machine only after the other side answered, unless the add is forced.
 */
#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "KorvistaCore/Sharing/RemoteSummary.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/SharePairing.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

std::string FetchFailure::message() const {
    switch (kind) {
        case Kind::status: return "The server answered with error " + std::to_string(code) + ".";
        case Kind::notPaired: return "That computer no longer accepts this one. Pair again.";
        case Kind::notAMetricsPage: return "This address does not serve node_exporter metrics.";
        case Kind::notKorvista: return "This is not a Korvista computer that shares.";
        case Kind::newerVersion:
            return "That computer runs a newer Korvista. Update Korvista here to read it.";
    }
    return {};
}

std::string message(const ReadError& error) {
    if (const auto* f = std::get_if<FetchFailure>(&error)) return f->message();
    if (const auto* f = std::get_if<MiniHTTPClient::Failure>(&error)) return f->message();
    return "Cancelled";
}

std::string PairFailure::message() const {
    switch (kind) {
        case Kind::unreachable: return text;
        case Kind::wrongCode:
            return "That code is not right. Check the code on the other computer and try again.";
        case Kind::closed:
            return "Pairing is not open on the other computer. Click Pair a Computer in its Settings → "
                   "Sharing "
                   "to get a new code.";
    }
    return text;
}

std::string message(const AddFailure& failure) {
    if (const auto* a = std::get_if<RemoteMachine::AddressError>(&failure)) return RemoteMachine::message(*a);
    return message(std::get<ReadError>(failure));
}

// Callbacks posted to the main queue hold a shared_ptr to this and test alive before they touch
// the core. The destructor clears the flag on that same queue, so a plain bool is enough.
struct RemoteMachinesCore::Shared {
    bool alive = true;  // main queue only
};

// One round of reads over the whole list. ops names the reads to stop on a cancel, remaining
// counts those still out, and done runs when that count reaches 0. A cancelled pass is dropped
// without calling done.
struct RemoteMachinesCore::Pass {
    std::set<std::uint64_t> ops;
    std::size_t remaining = 0;
    std::function<void()> done;
};

// What a read brought back to the main queue.
struct RemoteMachinesCore::Outcome {
    std::variant<RemoteStatus, ReadError> result;
    std::optional<Previous> reading;  // a server's page, kept for the next rates
    std::uint64_t op = 0;
};

namespace {

constexpr std::string_view kSpacesTabs{" \t"};
constexpr std::string_view kWhitespace{" \t\r\n\v\f"};

// The endpoint of a machine and its Host header, resolving a service name; a failure when it has neither.
std::variant<std::pair<MiniHTTPClient::Endpoint, std::string>, ReadError> endpointFor(
    const RemoteMachine& m, const ServiceResolver& resolve, std::stop_token stop) {
    // A saved host wins over a service name. Port 0 and an empty host can come from a stored list,
    // as from_json lets both through, so they are stopped here before a connection is tried.
    if (m.host) {
        const std::uint16_t port =
            m.port.value_or(m.kind == RemoteMachine::Kind::nodeExporter ? RemoteMachine::nodeExporterPort
                                                                        : RemoteMachine::sharePort);
        if (port == 0 || m.host->empty()) return ReadError{FetchFailure::of(FetchFailure::Kind::notKorvista)};
        return std::pair{MiniHTTPClient::Endpoint{*m.host, port},
                         RemoteMachinesCore::hostHeader(*m.host, port)};
    }
    if (!m.serviceName) return ReadError{FetchFailure::of(FetchFailure::Kind::notKorvista)};
    std::optional<MiniHTTPClient::Endpoint> endpoint;
    if (resolve) endpoint = resolve(*m.serviceName, stop);
    // Tested before endpoint, because a lookup cut short may come back empty and would then count
    // as a name that was not found, and so as a failure of the machine.
    if (stop.stop_requested()) return ReadError{MiniHTTPClient::Cancelled{}};
    if (!endpoint) return ReadError{MiniHTTPClient::Failure::of(MiniHTTPClient::Failure::Kind::nameNotFound)};
    return std::pair{*endpoint, *m.serviceName + ".local"};
}

ReadError transportError(const MiniHTTPClient::Result& r) {
    if (const auto* f = std::get_if<MiniHTTPClient::Failure>(&r)) return *f;
    if (std::holds_alternative<MiniHTTPClient::Cancelled>(r)) return MiniHTTPClient::Cancelled{};
    // An answer that does not parse, or one too large, is not what a machine of either kind sends.
    return MiniHTTPClient::Failure::of(MiniHTTPClient::Failure::Kind::badResponse);
}

}  // namespace

std::string RemoteMachinesCore::hostHeader(const std::string& host, std::uint16_t port) {
    return RemoteMachine::bracketed(host) + ":" + std::to_string(port);
}

RemoteMachinesCore::Environment RemoteMachinesCore::Environment::live(Defaults& defaults) {
    Environment env;
    env.defaults = &defaults;
    // The list lives beside the secret store's file. Without that location machinesFile is not set
    // here, and loading and saving use the setting in defaults.
    if (const auto file = SecretStore::fileURL()) env.machinesFile = file->parent_path() / "machines.json";
    env.readToken = [](const std::string& id) { return SecretStore::read(SecretStore::remoteService, id); };
    env.writeToken = [](const std::optional<std::string>& token, const std::string& id) {
        return SecretStore::write(token, SecretStore::remoteService, id);
    };
    env.send = [](const MiniHTTP::Request& request, const MiniHTTPClient::Endpoint& endpoint,
                  std::string_view host, double timeout, std::stop_token stop, BackgroundQueue* lookups) {
        return MiniHTTPClient::send(request, endpoint, host, timeout, std::move(stop), lookups);
    };
    env.thisName = [] { return ThisMac::name(); };
    // The variable only has to exist; an empty value counts too. startBrowsing then opens no
    // browser.
    env.snapshotMode = std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
    return env;
}

RemoteMachinesCore::RemoteMachinesCore(Environment environment)
    : env_(std::move(environment)), shared_(std::make_shared<Shared>()) {
    // Decodes all or nothing: from_json throws on the first bad machine, and the whole list then
    // counts as undecodable.
    const auto decode = [](std::string_view bytes) -> std::optional<std::vector<RemoteMachine>> {
        try {
            return nlohmann::json::parse(bytes).get<std::vector<RemoteMachine>>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // A list that cannot be read or decoded is kept aside, so the next save does not replace the machines it
    // may still hold: machines.json as a file of its own (the setting is then read as if it were missing),
    // the setting as a file beside the settings file.
    std::optional<std::vector<RemoteMachine>> loaded;
    // The setting is consulted only when the file gives no list. A file that holds an empty list
    // counts as loaded, so machines still in the setting do not come back.
    if (env_.machinesFile) loaded = platform::loadStoredFile(*env_.machinesFile, machinesFileLimit, decode);
    if (!loaded && env_.defaults) {
        const auto data = env_.defaults->getData(machinesKey);
        if (data && !data->empty()) {
            loaded = decode(*data);
            if (!loaded && platform::keepDamagedBytes(env_.settingsFolder / std::string(machinesKey), *data,
                                                      "setting remoteMachines", "it does not decode"))
                env_.defaults->remove(machinesKey);
        }
    }
    machines_ = std::move(loaded).value_or(std::vector<RemoteMachine>{});
    if (env_.defaults) notifyOffline_ = env_.defaults->getBool(notifyKey, false);
}

// The order matters. alive goes first so that results already queued are ignored, timers and the
// browser go next so that they start nothing new, and then the reads are asked to stop. The wait
// comes last and blocks until the workers return, since they still use lookups_ and env_ through
// this.
RemoteMachinesCore::~RemoteMachinesCore() {
    shared_->alive = false;
    if (env_.main && pageTimer_) env_.main->cancel(*pageTimer_);
    if (env_.main && backgroundTimer_) env_.main->cancel(*backgroundTimer_);
    browser_.reset();
    for (auto& [op, source] : inflight_) source.request_stop();
    tasks_.close();
    tasks_.wait();
}

double RemoteMachinesCore::now() const {
    return (env_.clock ? *env_.clock : Clock::system()).now();
}

void RemoteMachinesCore::changed() {
    if (onChange_) onChange_();
}

void RemoteMachinesCore::setNotifyOffline(bool on) {
    const bool differs = on != notifyOffline_;
    notifyOffline_ = on;
    if (env_.defaults) env_.defaults->setValue(notifyKey, on);
    scheduleBackground();
    if (differs) changed();
}

// Leaves at most one background timer running, and only while offline notices are on and there is
// a machine to watch. save and setNotifyOffline both call this, since either can change those
// conditions. Each call also restarts the period.
void RemoteMachinesCore::scheduleBackground() {
    if (backgroundTimer_) env_.main->cancel(*backgroundTimer_);
    backgroundTimer_.reset();
    if (!notifyOffline_ || machines_.empty()) return;
    backgroundTimer_ = env_.main->every(
        backgroundPeriod,
        [this, shared = shared_] {
            if (shared->alive && !pageVisible_) refreshAll();
        },
        backgroundPeriod);
}

// A background pass may be under way. It is cancelled before the loop starts, because refreshAll
// would otherwise call back at once without reading, and the page would wait a full period for its
// own round.
void RemoteMachinesCore::pageAppeared() {
    pageVisible_ = true;
    startBrowsing();
    cancelPass();
    if (pageTimer_) env_.main->cancel(*pageTimer_);
    pageTimer_.reset();
    pageLoop(++pageGeneration_);
}

// Raising the generation makes the callbacks of the current loop give up, including those already
// queued when the timer is cancelled.
void RemoteMachinesCore::pageDisappeared() {
    pageVisible_ = false;
    ++pageGeneration_;
    if (pageTimer_) env_.main->cancel(*pageTimer_);
    pageTimer_.reset();
    cancelPass();
    stopBrowsing();
}

// The next round is timed from the end of the last one, so a slow machine stretches the cycle
// instead of making rounds overlap. With an empty list refreshAll calls back at once and the loop
// keeps ticking, ready for a machine that is added later.
void RemoteMachinesCore::pageLoop(std::uint64_t generation) {
    if (generation != pageGeneration_) return;
    refreshAll([this, generation, shared = shared_] {
        if (!shared->alive || generation != pageGeneration_ || !pageVisible_) return;
        pageTimer_ = env_.main->after(pagePeriod, [this, generation, shared] {
            if (shared->alive) pageLoop(generation);
        });
    });
}

// Stops only the reads of the pass; one started by pair or addServer goes on. The entries stay in
// inflight_ until their workers report back, when apply sees the stop request and drops the
// outcome.
void RemoteMachinesCore::cancelPass() {
    if (!pass_) return;
    for (const auto op : pass_->ops)
        if (const auto it = inflight_.find(op); it != inflight_.end()) it->second.request_stop();
    pass_.reset();
}

void RemoteMachinesCore::refreshAll(std::function<void()> done) {
    if (pass_ || machines_.empty()) {
        if (done) done();
        return;
    }
    pass_ = std::make_unique<Pass>();
    Pass* pass = pass_.get();
    pass->done = std::move(done);
    // Set to the full count before a read starts. Completions arrive through the main queue, so
    // none runs before the loop below has ended.
    pass->remaining = machines_.size();
    const auto machines = machines_;
    for (const auto& machine : machines) {
        refresh(machine, [this, pass] {
            // A pass cancelled or replaced meanwhile no longer counts its reads.
            if (pass_.get() != pass || --pass->remaining > 0) return;
            // pass_ is emptied before done runs, so that done may start a new pass; the local
            // keeps the callback alive during the call.
            auto finished = std::move(pass_);
            if (finished->done) finished->done();
        });
        // refresh spawns exactly one task, so nextOp_ now holds its number.
        pass->ops.insert(nextOp_);
    }
}

// Registers a stop source under a new number before the worker starts. The work has to post back
// to the main queue and call finished there, or its entry stays in inflight_. Stopping is
// cooperative: the work must look at its token.
std::uint64_t RemoteMachinesCore::spawn(std::function<void(std::stop_token, std::uint64_t)> work) {
    const std::uint64_t op = ++nextOp_;
    std::stop_source source;
    inflight_[op] = source;
    tasks_.async([work = std::move(work), token = source.get_token(), op] { work(token, op); });
    return op;
}

void RemoteMachinesCore::finished(std::uint64_t op) {
    inflight_.erase(op);
}

// An unknown number counts as cancelled. apply must therefore ask before it calls finished, which
// erases the entry.
bool RemoteMachinesCore::cancelled(std::uint64_t op) const {
    const auto it = inflight_.find(op);
    return it == inflight_.end() || it->second.stop_requested();
}

// What the worker needs from the main queue's state is copied here, the previous reading included.
// done runs after apply for failed and cancelled reads too, which lets a pass count down to 0; it
// is skipped once the core is gone.
void RemoteMachinesCore::refresh(const RemoteMachine& machine, std::function<void()> done) {
    std::optional<Previous> previous;
    if (const auto it = previous_.find(machine.id); it != previous_.end()) previous = it->second;
    const Clock* clock = env_.clock ? env_.clock : &Clock::system();
    auto* main = env_.main;
    spawn([this, machine, previous, clock, main, done = std::move(done), shared = shared_,
           readToken = env_.readToken, send = env_.send,
           resolve = env_.resolve](std::stop_token stop, std::uint64_t op) mutable {
        Outcome outcome;
        outcome.op = op;
        outcome.result = [&]() -> std::variant<RemoteStatus, ReadError> {
            if (machine.kind == RemoteMachine::Kind::mac) {
                const auto token = readToken ? readToken(machine.id) : std::nullopt;
                if (!token) return ReadError{FetchFailure::of(FetchFailure::Kind::notPaired)};
                auto endpoint = endpointFor(machine, resolve, stop);
                if (auto* e = std::get_if<ReadError>(&endpoint)) return *e;
                const auto& [where, host] = std::get<0>(endpoint);
                const MiniHTTP::Request request(
                    "GET", "/v1/summary",
                    {{"Authorization", "Bearer " + utf8::repair(*token)}, {"Accept", "application/json"}});
                const auto r = send(request, where, host, macTimeout, stop, &lookups_);
                if (stop.stop_requested()) return ReadError{MiniHTTPClient::Cancelled{}};
                const auto* response = std::get_if<MiniHTTP::Response>(&r);
                if (response == nullptr) return transportError(r);
                if (response->status == 401)
                    return ReadError{FetchFailure::of(FetchFailure::Kind::notPaired)};
                if (response->status != 200) return ReadError{FetchFailure::status(response->status)};
                try {
                    return RemoteStatus(RemoteSummary::decode(response->body));
                } catch (const std::exception&) {
                    return ReadError{FetchFailure::of(FetchFailure::Kind::newerVersion)};
                }
            }
            auto endpoint = endpointFor(machine, resolve, stop);
            if (auto* e = std::get_if<ReadError>(&endpoint)) return *e;
            const auto& [where, host] = std::get<0>(endpoint);
            auto reading = readNodeExporter(where, host, machine.path.value_or("/metrics"), stop);
            if (auto* e = std::get_if<ReadError>(&reading)) return *e;
            const auto& current = std::get<NodeExporterReading>(reading);
            const std::uint64_t at = clock->monotonicNanos();
            std::optional<NodeExporterRates> rates;
            if (previous) {
                // The server's own clock is preferred when both pages carry it and it moved
                // forward. Pages stamped 1000 and 1010 that arrive 10.4 seconds apart give an
                // interval of 10, so network delay does not skew the rates. Otherwise the local
                // monotonic difference, 10.4, is used.
                double interval = static_cast<double>(at - previous->at) / 1e9;
                if (previous->reading.serverTime && current.serverTime &&
                    *current.serverTime > *previous->reading.serverTime)
                    interval = *current.serverTime - *previous->reading.serverTime;
                rates = NodeExporterRates(previous->reading, current, interval);
            }
            outcome.reading = Previous{current, at};
            return RemoteStatus(current, rates, clock->now());
        }();
        main->async([this, machine, outcome = std::move(outcome), done = std::move(done), shared]() mutable {
            if (!shared->alive) return;
            apply(machine, std::move(outcome));
            if (done) done();
        });
    });
}

std::variant<NodeExporterReading, ReadError> RemoteMachinesCore::readNodeExporter(
    const MiniHTTPClient::Endpoint& endpoint, const std::string& host, const std::string& path,
    std::stop_token stop) {
    const MiniHTTP::Request request("GET", path, {{"Accept", "text/plain"}});
    const auto r = env_.send(request, endpoint, host, serverTimeout, stop, &lookups_);
    // A stopped request may come back looking like a transport failure. Testing the token first
    // keeps it from being counted against the machine.
    if (stop.stop_requested()) return ReadError{MiniHTTPClient::Cancelled{}};
    const auto* response = std::get_if<MiniHTTP::Response>(&r);
    if (response == nullptr) return transportError(r);
    if (response->status != 200) return ReadError{FetchFailure::status(response->status)};
    NodeExporterReading reading{std::string_view(utf8::repair(response->body))};
    // A page of other text can parse to a reading with nothing in it. Without CPU totals and
    // without total memory it is not taken for a node_exporter page.
    if (!reading.cpuTotalSeconds && !reading.memoryTotal)
        return ReadError{FetchFailure::of(FetchFailure::Kind::notAMetricsPage)};
    return reading;
}

// Works on a copy of the live record and stores it at the end, so the early returns leave live_
// untouched. machine is the copy made when the read began: it may since have been renamed or
// removed, so saved searches the current list on each call.
void RemoteMachinesCore::apply(const RemoteMachine& machine, Outcome outcome) {
    const bool wasCancelled = cancelled(outcome.op);
    finished(outcome.op);
    if (wasCancelled) return;
    RemoteLive record;
    if (const auto it = live_.find(machine.id); it != live_.end()) record = it->second;
    const double at = now();
    const auto saved = [&] {
        return std::find_if(machines_.begin(), machines_.end(),
                            [&](const RemoteMachine& m) { return m.id == machine.id; });
    };
    if (auto* status = std::get_if<RemoteStatus>(&outcome.result)) {
        record.status = std::move(*status);
        record.online = true;
        record.lastSeen = at;
        record.error.reset();
        record.needsPairing = false;
        record.failures = 0;
        if (outcome.reading && saved() != machines_.end()) previous_[machine.id] = *outcome.reading;
        // The notice of a return follows only a recorded offline notice; a single miss that stayed
        // silent ends silently too.
        if (notifiedOffline_.erase(machine.id) > 0 && env_.post) {
            const auto current = saved();
            const std::string name = current != machines_.end() ? current->name : machine.name;
            env_.post({noticeIdentifier(machine.id), name + " is back online", "", "remote"});
        }
    } else {
        const auto& error = std::get<ReadError>(outcome.result);
        if (std::holds_alternative<MiniHTTPClient::Cancelled>(error)) return;
        const auto* failure = std::get_if<FetchFailure>(&error);
        if (failure != nullptr && failure->kind == FetchFailure::Kind::notPaired) {
            // A lost pairing is not a miss: failures stays as it is, no offline notice follows and
            // the last status is kept.
            record.online = true;
            record.lastSeen = at;
            record.needsPairing = true;
            record.error = failure->message();
        } else {
            // The last status and lastSeen stay in the record. Dropping the previous reading means
            // that the first success after an outage has no rates, instead of an average over the
            // gap.
            record.online = false;
            record.failures += 1;
            record.error = message(error);
            previous_.erase(machine.id);
            // With notices on, the first miss raises failures to 1 and stays silent, the second
            // posts the notice, and the third finds the id in notifiedOffline_ and posts nothing.
            // A success resets the count and clears the id, so a later outage is announced again.
            if (record.failures >= 2 && notifyOffline_ && !notifiedOffline_.contains(machine.id) &&
                saved() != machines_.end()) {
                notifiedOffline_.insert(machine.id);
                if (env_.post)
                    env_.post({noticeIdentifier(machine.id), saved()->name + " is offline",
                               "Korvista could not reach it twice in a row.", "remote"});
            }
        }
    }
    if (saved() == machines_.end()) return;  // removed while it was read
    const auto it = live_.find(machine.id);
    if (it != live_.end() && it->second == record) return;
    live_[machine.id] = std::move(record);
    changed();
}

// Writes to the file when its path is known and to the setting otherwise, not to both. The timer
// is rescheduled because the list may just have become empty or gained its first machine.
void RemoteMachinesCore::save() {
    const std::string data = json::write(nlohmann::json(machines_));
    if (env_.machinesFile)
        platform::saveFile(*env_.machinesFile, data);
    else if (env_.defaults)
        env_.defaults->setValue(machinesKey, Defaults::Data{data});
    scheduleBackground();
}

// Does nothing while a browser is open. Its events hop to the main queue and test browser_ there,
// so those that arrive after stopBrowsing find none and are dropped.
void RemoteMachinesCore::startBrowsing() {
    if (browser_ || env_.snapshotMode || !env_.browser) return;
    auto* main = env_.main;
    ServiceBrowser::Events events;
    events.changed = [this, main, shared = shared_](std::vector<std::string> names) {
        main->async([this, shared, names = std::move(names)] {
            if (shared->alive && browser_) discoveredChanged(names);
        });
    };
    events.ready = [this, main, shared = shared_](bool ready) {
        main->async([this, shared, ready] {
            // An update is skipped only if both flags already agree with ready. With both false, a
            // first ready of false still sets discoveryOff_ and is announced.
            if (!shared->alive || !browser_ || (browsing_ == ready && discoveryOff_ == !ready)) return;
            browsing_ = ready;
            discoveryOff_ = !ready;
            changed();
        });
    };
    browser_ = env_.browser(std::move(events));
}

void RemoteMachinesCore::stopBrowsing() {
    browser_.reset();
    if (browsing_) {
        browsing_ = false;
        changed();
    }
}

// Leaves the names worth offering: services already saved are taken out, and so are this
// computer's own names while it shares. Listeners are told only if the remaining list differs.
void RemoteMachinesCore::discoveredChanged(const std::vector<std::string>& names) {
    std::set<std::string> found(names.begin(), names.end());
    for (const auto& m : machines_)
        if (m.serviceName) found.erase(*m.serviceName);
    if (env_.sharing && env_.sharing() && env_.ownNames)
        for (const auto& own : env_.ownNames()) found.erase(own);
    std::vector<std::string> next(found.begin(), found.end());  // std::set sorts by code point
    if (next == discovered_) return;
    discovered_ = std::move(next);
    changed();
}

// With args.replacing the saved machine keeps its id and name, and the new token is stored under
// that id. Otherwise a machine is built with a provisional name, which the answer replaces. The
// list changes only after the other side accepted the code and writeToken, if set, kept the token.
void RemoteMachinesCore::pair(PairArguments args, std::function<void(std::optional<PairFailure>)> done) {
    RemoteMachine machine;
    const bool isNew = !args.replacing;
    if (args.replacing) {
        machine = *args.replacing;
    } else {
        machine.id = platform::makeUUIDString();
        machine.kind = RemoteMachine::Kind::mac;
        machine.name = args.serviceName ? *args.serviceName : args.host ? *args.host : "Computer";
        machine.serviceName = args.serviceName;
        machine.host = args.host;
        machine.port = args.port;
        machine.addedAt = now();
    }
    const std::string body = json::write(nlohmann::json(
        ShareResponder::PairRequest{args.code, env_.thisName ? env_.thisName() : ThisMac::name()}));
    auto* main = env_.main;
    struct Result {
        std::optional<PairFailure> failure;
        ShareResponder::PairResponse answer;
    };
    spawn([this, machine, body, main, shared = shared_, send = env_.send, resolve = env_.resolve,
           writeToken = env_.writeToken, isNew, serviceName = args.serviceName,
           done = std::move(done)](std::stop_token stop, std::uint64_t op) mutable {
        Result result = [&]() -> Result {
            auto endpoint = endpointFor(machine, resolve, stop);
            if (auto* e = std::get_if<ReadError>(&endpoint)) {
                const auto* f = std::get_if<FetchFailure>(e);
                if (f != nullptr) return {PairFailure::unreachable(f->message()), {}};
                return {PairFailure::unreachable(message(*e)), {}};
            }
            const auto& [where, host] = std::get<0>(endpoint);
            const MiniHTTP::Request request("POST", "/v1/pair", {{"Content-Type", "application/json"}}, body);
            const auto r = send(request, where, host, macTimeout, stop, &lookups_);
            const auto* response = std::get_if<MiniHTTP::Response>(&r);
            if (response == nullptr) return {PairFailure::unreachable(message(transportError(r))), {}};
            if (response->status == 200) {
                try {
                    const auto answer =
                        nlohmann::json::parse(response->body).get<ShareResponder::PairResponse>();
                    // A token that cannot be kept would leave a machine that reads "pair again" with the code
                    // already spent: fail now and save nothing.
                    if (writeToken && !writeToken(answer.token, machine.id))
                        return {PairFailure::unreachable("The pairing could not be kept: the secret store "
                                                         "refused to save its key."),
                                {}};
                    return {std::nullopt, answer};
                } catch (const std::exception&) {
                }
            }
            // The reason in the body goes before the status: "wrong code" gives wrongCode whatever
            // the status, while a 403 with another reason or none means that pairing is closed. A
            // body that is not JSON leaves reason empty.
            std::optional<std::string> reason;
            try {
                const auto j = nlohmann::json::parse(response->body);
                if (j.is_object() && j.contains("error") && j["error"].is_string())
                    reason = j["error"].get<std::string>();
            } catch (const std::exception&) {
            }
            if (reason == "wrong code") return {PairFailure::of(PairFailure::Kind::wrongCode), {}};
            if (response->status == 403) return {PairFailure::of(PairFailure::Kind::closed), {}};
            return {PairFailure::unreachable(FetchFailure::status(response->status).message()), {}};
        }();
        main->async([this, shared, machine, isNew, serviceName, op, result = std::move(result),
                     done = std::move(done)]() mutable {
            if (!shared->alive) return;
            finished(op);
            if (result.failure) {
                done(result.failure);
                return;
            }
            if (isNew) machine.name = result.answer.name;
            const auto it = std::find_if(machines_.begin(), machines_.end(),
                                         [&](const RemoteMachine& m) { return m.id == machine.id; });
            if (it != machines_.end())
                *it = machine;
            else
                machines_.push_back(machine);
            if (const auto l = live_.find(machine.id); l != live_.end()) l->second.needsPairing = false;
            save();
            // The filter in discoveredChanged runs only on browser events, so the name just paired
            // is taken out here.
            if (serviceName) std::erase(discovered_, *serviceName);
            changed();
            // done reports success whatever this read brings; a failed read shows up in live_
            // instead.
            refresh(machine, [done = std::move(done)] { done(std::nullopt); });
        });
    });
}

// An address that does not parse is reported before this call returns. Without force the page is
// read first, and a failure leaves nothing saved; with force the server is saved unread, which
// allows one that is down at the moment.
void RemoteMachinesCore::addServer(const std::string& address, const std::string& name, bool force,
                                   std::function<void(std::optional<AddFailure>)> done) {
    const auto parsed = RemoteMachine::parseAddress(address, RemoteMachine::nodeExporterPort, "/metrics");
    if (const auto* error = std::get_if<RemoteMachine::AddressError>(&parsed)) {
        done(AddFailure{*error});
        return;
    }
    const auto& a = std::get<RemoteMachine::Address>(parsed);
    RemoteMachine machine;
    machine.id = platform::makeUUIDString();
    machine.kind = RemoteMachine::Kind::nodeExporter;
    machine.name = name;
    machine.host = a.host;
    machine.port = a.port;
    machine.path = a.path;
    machine.addedAt = now();
    // Both ways of adding end here. After a trial read the page is fetched once more, because only
    // refresh and apply fill live_ and previous_.
    const auto keep = [this](RemoteMachine m, std::function<void(std::optional<AddFailure>)> done) {
        machines_.push_back(m);
        save();
        changed();
        refresh(m, [done = std::move(done)] { done(std::nullopt); });
    };
    if (force) {
        if (ascii::isBlank(name, kSpacesTabs)) machine.name = a.host;
        keep(machine, std::move(done));
        return;
    }
    auto* main = env_.main;
    spawn([this, machine, main, keep, shared = shared_, resolve = env_.resolve, done = std::move(done)](
              std::stop_token stop, std::uint64_t op) mutable {
        std::variant<NodeExporterReading, ReadError> reading = ReadError{MiniHTTPClient::Cancelled{}};
        auto endpoint = endpointFor(machine, resolve, stop);
        if (auto* e = std::get_if<ReadError>(&endpoint))
            reading = *e;
        else
            reading = readNodeExporter(std::get<0>(endpoint).first, std::get<0>(endpoint).second,
                                       machine.path.value_or("/metrics"), stop);
        main->async([this, shared, machine, keep, op, reading = std::move(reading),
                     done = std::move(done)]() mutable {
            if (!shared->alive) return;
            finished(op);
            if (const auto* e = std::get_if<ReadError>(&reading)) {
                done(AddFailure{*e});
                return;
            }
            if (ascii::isBlank(machine.name, kSpacesTabs)) {
                const auto& reported = std::get<NodeExporterReading>(reading).hostName;
                machine.name =
                    reported && !ascii::isBlank(*reported, kWhitespace) ? *reported : *machine.host;
            }
            keep(machine, std::move(done));
        });
    });
}

// Looks the machine up by id, as the caller's copy may be out of date. A name of white space alone
// is ignored, and an id that is not in the list changes nothing.
void RemoteMachinesCore::rename(const RemoteMachine& machine, const std::string& name) {
    const std::string next(ascii::trimmed(name, kWhitespace));
    if (next.empty()) return;
    for (auto& m : machines_)
        if (m.id == machine.id) {
            m.name = next;
            save();
            changed();
            return;
        }
}

// A read still under way is not stopped; apply finds the id missing from machines_ and stores
// nothing for it. The machine leaves the list before save, which writes what remains and ends the
// background timer when the list is now empty. Passing no value to writeToken withdraws the
// machine's token.
void RemoteMachinesCore::remove(const RemoteMachine& machine) {
    std::erase_if(machines_, [&](const RemoteMachine& m) { return m.id == machine.id; });
    live_.erase(machine.id);
    previous_.erase(machine.id);
    notifiedOffline_.erase(machine.id);
    if (env_.writeToken) env_.writeToken(std::nullopt, machine.id);
    save();
    changed();
}

}  // namespace korvista
