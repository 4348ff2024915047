/*
 * Runs sharing as one state machine behind a single mutex, entered from the owner's calls, the
 * server's thread, the timer queue and dispatched callbacks. start() or setEnabled() leads through
 * apply() to listen(), and the server then reports back through listenerChanged() and hands
 * requests to handle(). A request works on copies taken under the lock, and its outcome is merged
 * back under the lock afterwards. Servers and expiry timers carry generation numbers, so a late
 * callback from a replaced one is recognised and dropped. Methods ending in Locked, as well as
 * apply(), listen() and saveViewers(), expect the caller to hold the mutex, while changed() must
 * be called without it.
 */
#include "KorvistaCore/Sharing/ShareServerCore.hpp"

#include <algorithm>
#include <cstdlib>

#include "KorvistaCore/Sharing/MacModel.hpp"
#include "KorvistaCore/Sharing/RemoteMachine.hpp"
#include "KorvistaCore/Sharing/RemoteSummary.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

// The two switches need exactly "1", so KORVISTA_SHARE=true leaves sharing unforced.
// KORVISTA_SNAPSHOTS counts as soon as it is set, whatever its value, so even "0" turns screenshot
// mode on.
ShareServerCore::Environment ShareServerCore::Environment::fromProcess() {
    Environment e;
    const char* share = std::getenv("KORVISTA_SHARE");
    e.forcedOn = share != nullptr && std::string_view(share) == "1";
    e.preferredPort = port(std::getenv("KORVISTA_SHARE_PORT"));
    const char* loopback = std::getenv("KORVISTA_SHARE_LOOPBACK");
    e.loopbackOnly = loopback != nullptr && std::string_view(loopback) == "1";
    e.snapshotMode = std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
    return e;
}

// Text that does not parse as a 16-bit number falls back to the default instead of failing:
// "70000" is above 65535 and gives RemoteMachine::sharePort.
std::uint16_t ShareServerCore::Environment::port(const char* text) {
    if (text == nullptr) return RemoteMachine::sharePort;
    return parseInteger<std::uint16_t>(text).value_or(RemoteMachine::sharePort);
}

// Fills each empty callback and the clock, so the other methods call them without checking. No
// server is opened here; that waits for start().
ShareServerCore::ShareServerCore(Options options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = &Clock::system();
    if (!options_.dispatch) options_.dispatch = [](std::function<void()> work) { work(); };
    if (!options_.name) options_.name = [] { return ThisMac::name(); };
    if (!options_.model) options_.model = [] { return macModel(); };
    if (!options_.appVersion) options_.appVersion = [] { return ThisMac::appVersion(); };
    // The environment wins over a stored "off", and the forced value is not written back to the
    // defaults.
    enabled_ = options_.environment.forcedOn ||
               (options_.defaults != nullptr && options_.defaults->getBool(settingsKey, false));
    viewers_ = loadViewers();
}

ShareServerCore::~ShareServerCore() {
    std::unique_ptr<MiniHTTPServer> server;
    {
        // Only the hand-over happens under the lock. With quitting_ set and the generation raised,
        // listener states and timer callbacks that still get the lock return without acting.
        std::lock_guard lock(mutex_);
        quitting_ = true;
        server = std::move(server_);
        ++serverGeneration_;
    }
    // The server thread may be waiting for mutex_ inside handle(), so joining it with the lock
    // held would deadlock.
    if (server) server->stop();
    server.reset();  // joins the server thread outside the lock
}

void ShareServerCore::setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

// Copies the callback under the lock and calls the copy after releasing it. The callback may
// therefore use the getters, which take the same non-recursive mutex.
void ShareServerCore::changed() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        notify = onChange_;
    }
    if (notify) notify();
}

double ShareServerCore::now() const {
    return options_.clock->now();
}

bool ShareServerCore::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

MiniHTTPServer::State ShareServerCore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<PairedViewer> ShareServerCore::viewers() const {
    std::lock_guard lock(mutex_);
    return viewers_;
}

std::optional<PairingCode> ShareServerCore::pairing() const {
    std::lock_guard lock(mutex_);
    return pairing_;
}

std::map<std::string, double> ShareServerCore::lastRead() const {
    std::lock_guard lock(mutex_);
    return lastRead_;
}

std::optional<double> ShareServerCore::wrongCodeAt() const {
    std::lock_guard lock(mutex_);
    return wrongCodeAt_;
}

std::optional<std::string> ShareServerCore::advertisedName() const {
    std::lock_guard lock(mutex_);
    return advertisedName_;
}

void ShareServerCore::start() {
    {
        // A unique_lock rather than a lock_guard, because apply() may unlock and relock it.
        std::unique_lock lock(mutex_);
        apply(lock);
        // The code is a secret: it goes to whoever started the capture (standard error), never to the system
        // log, where other users could read it and pair.
        if (options_.environment.forcedOn && options_.environment.snapshotMode) {
            startPairingLocked();
            platform::log::console("share test: pairing code " +
                                   (pairing_ ? pairing_->code : std::string("-")));
        }
    }
    changed();
}

void ShareServerCore::setEnabled(bool enabled) {
    {
        std::unique_lock lock(mutex_);
        if (enabled == enabled_) return;
        enabled_ = enabled;
        if (options_.defaults != nullptr) options_.defaults->setValue(settingsKey, enabled);
        apply(lock);
    }
    changed();
}

// Called with the lock held; may release it for a moment to stop a server.
void ShareServerCore::apply(std::unique_lock<std::mutex>& lock) {
    if (!enabled_) {
        // The members are brought to their "off" values before the lock is released below, so a
        // thread that gets in during the join sees sharing as stopped and no pairing code.
        std::unique_ptr<MiniHTTPServer> retired = std::move(server_);
        ++serverGeneration_;  // whatever it still reports is ignored
        state_ = MiniHTTPServer::State::stopped();
        cancelPairingLocked();
        if (retired) {
            retired->stop();
            lock.unlock();
            retired.reset();
            lock.lock();
        }
        return;
    }
    // A server that exists is kept, so calling start() again does not rebind the port.
    if (server_) return;
    // Each switch-on gets its own single fallback attempt.
    triedFallbackPort_ = false;
    listen(options_.environment.preferredPort);
}

// With the lock held.
void ShareServerCore::listen(std::uint16_t port) {
    // Each server gets its own number. The first start is generation 1 and a fallback makes it 2,
    // so a late "failed" from server 1 no longer matches in listenerChanged().
    const std::uint64_t generation = ++serverGeneration_;
    // Requests are answered on the server's thread: they read only shared immutable values and the state
    // under the lock.
    server_ = std::make_unique<MiniHTTPServer>(
        [this](MiniHTTP::Request request, MiniHTTPServer::Reply reply) { reply(handle(request)); },
        options_.limits, options_.advertiser);
    std::optional<MiniHTTPServer::Bonjour> bonjour;
    // With loopbackOnly the optional stays empty, and start() is given nothing to announce.
    if (!options_.environment.loopbackOnly)
        // Announced under the name other machines filter as this one's own.
        bonjour = MiniHTTPServer::Bonjour{options_.name(),
                                          std::string(RemoteMachine::bonjourType),
                                          {{"v", "1"}},
                                          [this](const std::string& name) {
                                              {
                                                  std::lock_guard lock(mutex_);
                                                  advertisedName_ = name;
                                              }
                                              changed();
                                          }};
    server_->start(port, options_.environment.loopbackOnly, std::move(bonjour),
                   [this, generation](MiniHTTPServer::State state) {
                       // The generation travels with the state and is compared only when the
                       // dispatched work runs, since the server may have been replaced while the
                       // work was queued.
                       options_.dispatch([this, generation, state] { listenerChanged(state, generation); });
                   });
}

void ShareServerCore::listenerChanged(const MiniHTTPServer::State& state, std::uint64_t generation) {
    std::unique_ptr<MiniHTTPServer> retired;
    {
        std::lock_guard lock(mutex_);
        if (!server_ || generation != serverGeneration_ || quitting_) return;
        // Only the first failure leads to the fallback. A second one takes the else branch and
        // becomes the visible state; server_ stays set, so the next attempt needs sharing switched
        // off and on again.
        if (state.kind == MiniHTTPServer::State::Kind::failed && !triedFallbackPort_ && enabled_) {
            triedFallbackPort_ = true;
            server_->stop();
            // Moved out before listen() assigns server_; otherwise that assignment would destroy
            // the old server, and possibly join its thread, under the lock.
            retired = std::move(server_);
            // Port 0 is the usual socket request for any free port; the one obtained arrives later
            // in state.port.
            listen(0);
        } else {
            if (state_ == state) return;
            state_ = state;
            // Nobody finds a loopback server by its announcement: say where it went.
            if (triedFallbackPort_ && state.kind == MiniHTTPServer::State::Kind::listening)
                platform::log::notice("Share port " + std::to_string(options_.environment.preferredPort) +
                                      " is not available; sharing on port " + std::to_string(state.port));
        }
    }
    // Dropped outside the lock: a server that is not the calling thread's own is joined here.
    if (retired) {
        retired.reset();
        // state_ has not changed, so observers are not told of the first failure; they hear from
        // the replacement server.
        return;
    }
    changed();
}

void ShareServerCore::publish(std::shared_ptr<const SystemSnapshot> snapshot) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(snapshot);
}

std::shared_ptr<const SystemSnapshot> ShareServerCore::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

MiniHTTP::Response ShareServerCore::handle(const MiniHTTP::Request& request) {
    {
        std::lock_guard lock(mutex_);
        if (!enabled_) return MiniHTTP::Response::error(503, "sharing is off");
    }
    // Names and the summary are gathered outside the lock: they read files and the latest snapshot.
    const std::optional<PairingCode> before = pairing();
    // The responder owns copies of the viewers and the code, so it can change its code without the
    // lock.
    ShareResponder responder(options_.name(), options_.appVersion(), viewers(), before);
    // One reading of the clock serves the code check, the expiry test and the recorded times, so
    // they cannot disagree.
    const double t = now();
    auto [response, event] = responder.respond(request, t, [this] { return summaryData(); });
    bool save = false;
    bool change = event.kind != ShareResponder::Event::Kind::none;
    {
        std::lock_guard lock(mutex_);
        // A code opened or closed meanwhile by the owner stays as the owner left it.
        if (pairing_ == before) {
            // Takes over the responder's failed-attempt count, or drops a code that is finished.
            // With the fifth failure, or at 300 seconds (created at 1000, request at 1300),
            // isActive() is false and the code goes even if its timer has not fired.
            if (responder.pairing && responder.pairing->isActive(t))
                pairing_ = responder.pairing;
            else
                pairing_.reset();
            // A dropped code must reach observers even when the request itself produced no event.
            change = change || pairing_ != before;
        }
        switch (event.kind) {
            case ShareResponder::Event::Kind::paired:
                viewers_.push_back(event.viewer);
                lastRead_[event.viewer.id] = t;
                save = true;
                pairing_.reset();
                // Raises the expiry generation too, so the used code's timer cannot clear a code
                // opened later.
                stopExpiryLocked();
                break;
            case ShareResponder::Event::Kind::seen: lastRead_[event.viewerId] = t; break;
            case ShareResponder::Event::Kind::wrongCode: wrongCodeAt_ = t; break;
            case ShareResponder::Event::Kind::none: break;
        }
        if (save) saveViewers();
    }
    if (change) changed();
    return response;
}

std::optional<std::string> ShareServerCore::summaryData() {
    std::shared_ptr<const SystemSnapshot> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = latest_;
        // Comparing pointers is enough: summaryOf_ keeps its snapshot alive, so a new one cannot
        // reuse the address. A failed encoding is remembered as a null summary_ and is not retried
        // for the same snapshot.
        if (snapshot && snapshot == summaryOf_)
            return summary_ ? std::optional<std::string>(*summary_) : std::nullopt;
    }
    if (!snapshot) return std::nullopt;
    std::shared_ptr<const std::string> encoded;
    try {
        encoded = std::make_shared<const std::string>(
            RemoteSummary(*snapshot, options_.name(), options_.model(), options_.appVersion()).encoded());
    } catch (const std::exception&) {
        encoded.reset();
    }
    {
        std::lock_guard lock(mutex_);
        // Encoding ran without the lock, so a newer snapshot may have been published. The result
        // is then still returned to this caller but not cached.
        if (snapshot == latest_) {
            summaryOf_ = snapshot;
            summary_ = encoded;
        }
    }
    return encoded ? std::optional<std::string>(*encoded) : std::nullopt;
}

std::vector<PairedViewer> ShareServerCore::loadViewers() {
    const auto data = SecretStore::read(SecretStore::viewersService, SecretStore::viewersAccount);
    if (!data) return {};
    try {
        // from_json throws on a bad entry, so one damaged viewer makes the whole list count as
        // damaged.
        return nlohmann::json::parse(*data).get<std::vector<PairedViewer>>();
    } catch (const std::exception&) {
        // Kept aside, so the next pairing does not replace the viewers it may still hold.
        SecretStore::keepDamaged(*data, SecretStore::viewersService, SecretStore::viewersAccount);
        return {};
    }
}

// With the lock held.
void ShareServerCore::saveViewers() {
    std::optional<std::string> data;
    try {
        data = json::write(nlohmann::json(viewers_), false, json::Text::repaired);
    } catch (const std::exception&) {
        data.reset();  // nothing to write deletes the item
    }
    // Writing under the lock keeps the stored lists in the order of the changes.
    SecretStore::write(data, SecretStore::viewersService, SecretStore::viewersAccount);
}

void ShareServerCore::startPairing() {
    {
        std::lock_guard lock(mutex_);
        startPairingLocked();
    }
    changed();
}

void ShareServerCore::startPairingLocked() {
    pairing_ = PairingCode::random(now());
    wrongCodeAt_.reset();
    stopExpiryLocked();
    // Read after stopExpiryLocked() has raised it; a number taken earlier would make expire()
    // ignore the new timer.
    const std::uint64_t generation = expiryGeneration_;
    // Converts without losing fractions: 300'000 ms gives 300.0 and 1'500 ms gives 1.5.
    const double seconds = std::chrono::duration<double>(options_.pairingLifetime).count();
    expiry_ = timers_.after(seconds, [this, generation] { expire(generation); });
}

void ShareServerCore::stopExpiryLocked() {
    if (expiry_) timers_.cancel(*expiry_);
    expiry_.reset();
    // Cancelling cannot reach a callback that is already waiting for the lock or queued in
    // dispatch. If that one carries 1 and the counter is now 2, it returns.
    ++expiryGeneration_;
}

// On the timer queue.
void ShareServerCore::expire(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != expiryGeneration_ || quitting_) return;
        expiry_.reset();
    }
    // The lock is released first because inline dispatch takes it again in this same call. The
    // generation is tested a second time since a queued call may run after a new code was opened.
    options_.dispatch([this, generation] {
        {
            std::lock_guard inner(mutex_);
            if (generation != expiryGeneration_ || quitting_) return;
            pairing_.reset();
        }
        changed();
    });
}

void ShareServerCore::cancelPairing() {
    {
        std::lock_guard lock(mutex_);
        cancelPairingLocked();
    }
    changed();
}

void ShareServerCore::cancelPairingLocked() {
    pairing_.reset();
    stopExpiryLocked();
}

void ShareServerCore::remove(const PairedViewer& viewer) {
    {
        std::lock_guard lock(mutex_);
        // Matches by id alone, so a copy with an outdated name or lastSeen still removes the
        // viewer. Later requests copy the shortened list, where its token finds no match.
        std::erase_if(viewers_, [&](const PairedViewer& v) { return v.id == viewer.id; });
        lastRead_.erase(viewer.id);
        saveViewers();
    }
    changed();
}

}  // namespace korvista
