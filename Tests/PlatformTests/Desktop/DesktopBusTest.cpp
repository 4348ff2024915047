#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Desktop/BusSignals.hpp"
#include "Platform/Desktop/DesktopBus.hpp"
#include "Platform/Desktop/SessionHolders.hpp"
#include "Support/Fakes/FakeDesktopServices.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

using namespace korvista::platform;
using korvista::test::FakeDesktop;
using korvista::test::kSessionPath;

namespace {

const BusMethod kReboot{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "Reboot"};
const BusMethod kPowerOff{"org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PowerOff"};

// A child process that owns `name` on the bus at `address` until the object goes.
class NameOwner {
public:
    NameOwner(const std::string& address, const std::string& name) {
        int owned[2];
        if (::pipe(owned) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(owned[0]);
            sd_bus* bus = nullptr;
            if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
                sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
                sd_bus_request_name(bus, name.c_str(), 0) < 0 || ::write(owned[1], "o", 1) != 1)
                ::_exit(1);
            for (;;) ::pause();
        }
        ::close(owned[1]);
        char byte = 0;
        owns_ = pid_ > 0 && ::read(owned[0], &byte, 1) == 1;
        ::close(owned[0]);
    }
    ~NameOwner() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    bool owns() const { return owns_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool owns_ = false;
};

}  // namespace

// Each call reaches its service with the arguments the service's interface wants, and reads its answer.
TEST(DesktopBus, CallsReachTheDesktopServices) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    // A previewer the bus would start, but that does not run.
    const auto services = std::filesystem::path(korvista::test::homeDir()) / "desktop-bus-services";
    std::filesystem::create_directories(services);
    std::ofstream(services / "previewer.service") << "[D-BUS Service]\nName=org.example.Previewer\n"
                                                     "Exec=/bin/false\n";
    korvista::test::PrivateBus bus({services.string()});
    ASSERT_TRUE(bus.ready());
    FakeDesktop desktop(bus.address());
    ASSERT_TRUE(desktop.ready());
    const DesktopBus where = DesktopBus::at(bus.address());

    EXPECT_TRUE(showItemInFileManager(where, "file:///home/ann/a%20b.txt"));
    EXPECT_EQ(loginSessionOfProcess(where, 4242), kSessionPath);
    EXPECT_EQ(loginSessionOfProcess(where, 0), "") << "logind knows no session of that process";
    EXPECT_EQ(loginSessionLocked(where, kSessionPath), std::optional(true));
    EXPECT_EQ(loginSessionLocked(where, "/org/freedesktop/login1/session/other"), std::nullopt);
    EXPECT_EQ(colorSchemePreference(where), std::optional(1u));
    {
        const auto held = desktop.hold();
        desktop.locked = false;
        desktop.doubleWrapped = false;
    }
    EXPECT_EQ(loginSessionLocked(where, kSessionPath), std::optional(false));
    EXPECT_EQ(colorSchemePreference(where), std::optional(2u)) << "a value in one variant is read too";

    EXPECT_TRUE(busNameHasOwner(where, "org.freedesktop.login1"));
    EXPECT_FALSE(busNameHasOwner(where, "org.example.Previewer")) << "startable, but not running";
    EXPECT_TRUE(busNameActivatable(where, "org.example.Previewer"));
    EXPECT_FALSE(busNameActivatable(where, "org.example.Missing"));
    EXPECT_EQ(
        busNameOwnerPids(where, {"org.freedesktop.DBus", "org.example.Previewer", "org.freedesktop.login1"}),
        (std::vector<std::int32_t>{bus.pid(), ::getpid()}))
        << "the bus daemon for the bus's own name, none for a name not running, the service's process";

    EXPECT_TRUE(callBusMethod(where, kReboot, true, 2));
    EXPECT_FALSE(callBusMethod(where, kPowerOff, true, 2)) << "an error answer is a refusal";

    const auto held = desktop.hold();
    EXPECT_EQ(desktop.shown, std::vector<std::string>{"file:///home/ann/a%20b.txt"});
    EXPECT_EQ(desktop.sessionPids, (std::vector<std::uint32_t>{4242, 0}));
    EXPECT_EQ(desktop.reboots, std::vector<bool>{true});
}

// Without the service, or without any bus, every call says so rather than hanging or guessing.
TEST(DesktopBus, NoServiceOrNoBusGivesNoAnswer) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus empty;
    ASSERT_TRUE(empty.ready());
    const auto missing = std::filesystem::path(korvista::test::homeDir()) / "no-bus-here";
    for (const DesktopBus& where :
         {DesktopBus::at(empty.address()), DesktopBus::at("unix:path=" + missing.string())}) {
        SCOPED_TRACE(where.address);
        EXPECT_FALSE(showItemInFileManager(where, "file:///tmp/x"));
        EXPECT_FALSE(
            showFilePreview(where, "org.example.Previewer", "/org/example/Previewer", "file:///tmp/x"));
        EXPECT_EQ(loginSessionOfProcess(where, 1), "");
        EXPECT_EQ(loginSessionLocked(where, kSessionPath), std::nullopt);
        EXPECT_EQ(colorSchemePreference(where), std::nullopt);
        EXPECT_FALSE(busNameHasOwner(where, "org.freedesktop.login1"));
        EXPECT_TRUE(busNameOwnerPids(where, {"org.freedesktop.login1"}).empty());
        EXPECT_FALSE(busNameActivatable(where, "org.freedesktop.login1"));
        EXPECT_FALSE(callBusMethod(where, kReboot, std::nullopt, 2));
    }
}

// The session rests on the bus daemon and the owners of the notification service's, the tray watcher's and
// the session managers' names, each in a process of its own; a program that owns another name is not among
// them.
TEST(SessionHolders, AreTheOwnersOfTheSessionsNames) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    const char* const names[] = {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher",
                                 "org.gnome.SessionManager", "org.xfce.SessionManager", "org.kde.ksmserver"};
    std::vector<std::unique_ptr<NameOwner>> owners;
    for (const char* name : names) {
        owners.push_back(std::make_unique<NameOwner>(bus.address(), name));
        ASSERT_TRUE(owners.back()->owns()) << name;
    }
    const NameOwner stranger(bus.address(), "org.example.Player");
    ASSERT_TRUE(stranger.owns());

    // No display: only the bus's names count.
    const auto holders = sessionHolders(DesktopBus::at(bus.address()), ":9999");
    const auto holds = [&](pid_t pid) {
        return std::find(holders.begin(), holders.end(), pid) != holders.end();
    };
    EXPECT_TRUE(holds(bus.pid())) << "the bus daemon";
    for (std::size_t i = 0; i < owners.size(); ++i) EXPECT_TRUE(holds(owners[i]->pid())) << names[i];
    EXPECT_FALSE(holds(stranger.pid()));
}

// A watch hands over the signals of its matches, each argument where it stands (containers keep their place
// as nothing), and no others.
TEST(BusSignalWatch, HandsOverMatchingSignalsWithTheirArguments) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    korvista::test::BusService sender(bus.address());
    ASSERT_TRUE(sender.serve("org.example.Sender"));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<BusSignal> heard;
    BusSignalWatch watch(DesktopBus::at(bus.address()),
                         {{"org.example.Sender", "", "org.example.Signals", "Sent"}},
                         [&](const BusSignal& signal) {
                             const std::lock_guard lock(mutex);
                             heard.push_back(signal);
                             arrived.notify_all();
                         });
    const auto send = [&](const char* member, const char* path, int marker) {
        const auto held = sender.hold();
        sd_bus_emit_signal(sender.bus(), path, "org.example.Signals", member, "bxas(ii)oui", 1, INT64_C(-5),
                           2, "a", "b", 1, 2, "/some/object", 4000000000u, marker);
    };
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(200), [&] { return heard.size() >= count; });
    };
    // The bus takes the match on the watch's own time: send until one is heard.
    ASSERT_TRUE(korvista::test::pollUntil([&] {
        send("Sent", "/a", 0);
        return waitFor(1);
    }));
    EXPECT_TRUE(watch.listening());
    const std::size_t before = [&] {
        const std::lock_guard lock(mutex);
        return heard.size();
    }();
    send("Other", "/b", 1);  // another member: not matched
    send("Sent", "/c", 2);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, korvista::test::kPatience, [&] { return heard.size() > before; }));
    ASSERT_EQ(heard.size(), before + 1)
        << "signals from one sender come in order: the other member was dropped";
    const BusSignal& s = heard.back();
    EXPECT_EQ(s.member, "Sent");
    EXPECT_EQ(s.path, "/c");
    ASSERT_EQ(s.args.size(), 7u);
    EXPECT_TRUE(s.flag(0));
    EXPECT_EQ(std::get<std::int64_t>(s.args[1]), -5);
    EXPECT_EQ(s.number(1), 0u) << "a negative number is no count";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.args[2])) << "an array keeps its place";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.args[3])) << "a structure keeps its place";
    EXPECT_EQ(s.text(4), "/some/object");
    EXPECT_EQ(s.number(5), 4000000000u);
    EXPECT_EQ(std::get<std::int64_t>(s.args.back()), 2);
    EXPECT_EQ(s.text(9), "");
    EXPECT_FALSE(s.flag(1)) << "a number is no flag";
}

// Without a bus a watch hears nothing, says so, and ends at once.
TEST(BusSignalWatch, WithoutABusHearsNothing) {
    const auto missing = std::filesystem::path(korvista::test::homeDir()) / "no-bus-for-signals";
    int calls = 0;
    {
        BusSignalWatch watch(DesktopBus::at("unix:path=" + missing.string()), {{"", "", "", "Sent"}},
                             [&](const BusSignal&) { ++calls; });
        EXPECT_FALSE(watch.listening());
    }
    EXPECT_EQ(calls, 0);
}

namespace {

// A notification service as the desktops' daemons are: it answers Notify with an id, then sends the click on
// that notification to the poster alone, whose unique name it keeps in `data` (a std::string).
int notifyAndClick(sd_bus_message* m, void* data, sd_bus_error*) {
    *static_cast<std::string*>(data) = sd_bus_message_get_sender(m);
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    sd_bus_message_read(m, "su", &app, &replaces);
    const std::uint32_t id = 41;
    const int r = sd_bus_reply_method_return(m, "u", id);
    sd_bus_message* click = nullptr;
    sd_bus_message_new_signal(sd_bus_message_get_bus(m), &click, "/org/freedesktop/Notifications",
                              "org.freedesktop.Notifications", "ActionInvoked");
    sd_bus_message_set_destination(click, sd_bus_message_get_sender(m));
    sd_bus_message_append(click, "us", id, "run");
    sd_bus_send(nullptr, click, nullptr);
    sd_bus_message_unref(click);
    return r;
}
constexpr sd_bus_vtable kNotifications[] = {SD_BUS_VTABLE_START(0),
                                            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notifyAndClick, 0),
                                            SD_BUS_VTABLE_END};

}  // namespace

// A notification posted from a watch's connection gets its id, and the click the service sends to the poster
// alone reaches the watch's handler, with the service as its sender. The same signals sent to the poster by
// another program are not handed over. Without a bus the answer says so.
TEST(BusSignalWatch, PostsAndHearsWhatIsSentToThePoster) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    korvista::test::BusService service(bus.address());
    std::string poster;
    sd_bus_add_object_vtable(service.bus(), nullptr, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", kNotifications, &poster);
    ASSERT_TRUE(service.serve("org.freedesktop.Notifications"));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<BusSignal> heard;
    std::optional<NotifyAnswer> answer;
    BusSignalWatch watch(
        DesktopBus::at(bus.address()),
        {{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
          "ActionInvoked"},
         {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"}},
        [&](const BusSignal& signal) {
            if (signal.member == "NameOwnerChanged" && signal.text(0) != "org.freedesktop.Notifications")
                return;
            const std::lock_guard lock(mutex);
            heard.push_back(signal);
            arrived.notify_all();
        });
    DesktopNotification n;
    n.appName = "Korvista";
    n.summary = "Hot";
    n.actions = {"run", "Do it"};
    n.hints = {{"desktop-entry", "Korvista"}};
    watch.post(n, [&](const NotifyAnswer& a) {
        const std::lock_guard lock(mutex);
        answer = a;
        arrived.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return answer && !heard.empty(); }));
    EXPECT_EQ(answer->id, std::optional<std::uint32_t>(41)) << answer->error;
    EXPECT_EQ(heard.front().member, "ActionInvoked");
    EXPECT_EQ(heard.front().number(0), 41u);
    EXPECT_EQ(heard.front().text(1), "run");
    const char* serviceName = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(service.bus(), &serviceName), 0);
    EXPECT_EQ(heard.front().sender, serviceName);
    lock.unlock();

    // Another program sends the poster a click and word that the service ended; the bus handles its
    // messages in order, so once it answered a call they are on their way, ahead of the service's next click.
    korvista::test::BusService forger(bus.address());
    const std::string posterName = [&] {
        const auto held = service.hold();
        return poster;
    }();
    for (const auto& [path, interface, member, types] :
         {std::tuple{"/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                     "us"},
          std::tuple{"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss"}}) {
        sd_bus_message* forged = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(forger.bus(), &forged, path, interface, member), 0);
        sd_bus_message_set_destination(forged, posterName.c_str());
        if (std::string_view(types) == "us")
            sd_bus_message_append(forged, "us", 41u, "forged");
        else
            sd_bus_message_append(forged, "sss", "org.freedesktop.Notifications", serviceName, "");
        EXPECT_GE(sd_bus_send(forger.bus(), forged, nullptr), 0);
        sd_bus_message_unref(forged);
    }
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(forger.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    {
        const auto held = service.hold();
        sd_bus_message* click = nullptr;
        sd_bus_message_new_signal(service.bus(), &click, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked");
        sd_bus_message_set_destination(click, posterName.c_str());
        sd_bus_message_append(click, "us", 41u, "skip");
        sd_bus_send(service.bus(), click, nullptr);
        sd_bus_message_unref(click);
    }
    lock.lock();
    ASSERT_TRUE(arrived.wait_for(lock, korvista::test::kPatience, [&] {
        return heard.back().member == "ActionInvoked" && heard.back().text(1) == "skip";
    }));
    EXPECT_EQ(heard.size(), 2u) << "only the service's clicks: " << heard[1].member << " "
                                << heard[1].text(1);
    lock.unlock();

    const auto missing = std::filesystem::path(korvista::test::homeDir()) / "no-bus-to-post-on";
    BusSignalWatch lonely(DesktopBus::at("unix:path=" + missing.string()), {}, {});
    std::promise<NotifyAnswer> refused;
    lonely.post(n, [&](const NotifyAnswer& a) { refused.set_value(a); });
    const NotifyAnswer none = refused.get_future().get();
    EXPECT_EQ(none.id, std::nullopt);
    EXPECT_FALSE(none.error.empty());
}

namespace {

// A notification service that takes Notify, says so through `data` (a std::promise<void>) and never answers.
int notifyAndHang(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<std::promise<void>*>(data)->set_value();
    return 1;
}
constexpr sd_bus_vtable kSilentNotifications[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notifyAndHang, 0),
    SD_BUS_VTABLE_END};

}  // namespace

// The bus goes away while a post waits for its answer: the poster learns it failed instead of waiting for
// ever (the notification center would hold back every later post of that notification).
TEST(BusSignalWatch, APostInFlightWhenTheBusGoesIsAnsweredWithAnError) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    auto bus = std::make_unique<korvista::test::PrivateBus>();
    ASSERT_TRUE(bus->ready());
    std::promise<void> taken;
    korvista::test::BusService service(bus->address());
    sd_bus_add_object_vtable(service.bus(), nullptr, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", kSilentNotifications, &taken);
    ASSERT_TRUE(service.serve("org.freedesktop.Notifications"));
    BusSignalWatch watch(DesktopBus::at(bus->address()), {}, {});
    std::promise<NotifyAnswer> answered;
    DesktopNotification n;
    n.summary = "Hot";
    watch.post(n, [&](const NotifyAnswer& a) { answered.set_value(a); });
    ASSERT_EQ(taken.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    bus.reset();
    auto answer = answered.get_future();
    // Well before the call's own 25 s time-out.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const NotifyAnswer got = answer.get();
    EXPECT_EQ(got.id, std::nullopt);
    EXPECT_FALSE(got.error.empty());
}
