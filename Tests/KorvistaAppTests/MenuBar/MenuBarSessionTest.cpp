#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <QSignalSpy>
#include <cstdlib>
#include <string>

#include "App/AppTestSupport.hpp"
#include "Korvista/MenuBar/MenuBarSession.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Host.hpp"
#include "Support/Fakes/FakeDesktopServices.hpp"
#include "Support/PrivateBus.hpp"

using namespace korvista;
using korvista::test::waitUntil;

namespace {

// Takes `name` on the bus at `address` and gives it up again, as a tray item of another program does when
// that program starts and quits.
void ownAndRelease(const std::string& address, const std::string& name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) >= 0 && sd_bus_request_name(bus, name.c_str(), 0) >= 0)
        sd_bus_release_name(bus, name.c_str());
    sd_bus_flush_close_unref(bus);
}

}  // namespace

// logind on the system bus and the portal on the session bus: their answers come in off the main thread, and
// only this session's unlocks and other programs' tray items count.
TEST(MenuBarSession, FollowsLogindAndThePortal) {
    test::qtApp();
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    test::PrivateBus systemBus, sessionBus;
    ASSERT_TRUE(systemBus.ready() && sessionBus.ready());
    test::FakeDesktop logind(systemBus.address());
    test::FakeDesktop portal(sessionBus.address());
    ASSERT_TRUE(logind.ready() && portal.ready());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");  // a desktop whose panel is dark whatever the scheme would decide

    BackgroundQueue background("test.menubar-session");
    MenuBarSession session(background);
    QSignalSpy shade(&session, &MenuBarSession::trayShadeChanged);
    QSignalSpy woke(&session, &MenuBarSession::woke);
    QSignalSpy unlocked(&session, &MenuBarSession::unlocked);
    QSignalSpy trayItemQuit(&session, &MenuBarSession::trayItemQuit);

    // Until the portal answers, the palette decides (the answer is handed over by the event loop, which has
    // not run yet). The portal prefers dark.
    const bool paletteDark = session.trayIsDark();
    ASSERT_TRUE(waitUntil([&] { return session.trayIsDark(); }));
    EXPECT_EQ(shade.count(), paletteDark ? 0 : 1) << "a change of shade is told";
    ASSERT_TRUE(waitUntil([&] { return session.locked(); })) << "logind's hint of this session";
    {
        const auto held = logind.hold();
        EXPECT_EQ(logind.sessionPids,
                  std::vector<std::uint32_t>{static_cast<std::uint32_t>(platform::ownProcessId())});
    }

    // The bus takes the watch's matches on its own time: announce until the sleep is heard.
    ASSERT_TRUE(waitUntil([&] {
        logind.announceSleep(true);
        return waitUntil([&] { return session.asleep(); }, 200);
    }));
    logind.announceSleep(false);
    ASSERT_TRUE(waitUntil([&] { return woke.count() == 1; }));
    EXPECT_FALSE(session.asleep());

    // Another session's unlock is not this one's; the wake sent after it arrives after it.
    logind.announceUnlock("/org/freedesktop/login1/session/c2");
    logind.announceSleep(false);
    ASSERT_TRUE(waitUntil([&] { return woke.count() == 2; }));
    EXPECT_EQ(unlocked.count(), 0);

    {
        const auto held = logind.hold();
        logind.locked = false;
    }
    logind.announceUnlock(test::kSessionPath);
    ASSERT_TRUE(waitUntil([&] { return unlocked.count() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !session.locked(); })) << "the hint is read again";

    // Another program's tray item leaving counts; this program's own does not.
    const std::string own = "org.kde.StatusNotifierItem-" + std::to_string(platform::ownProcessId()) + "-1";
    ASSERT_TRUE(waitUntil([&] {
        ownAndRelease(sessionBus.address(), "org.kde.StatusNotifierItem-1-1");
        return waitUntil([&] { return trayItemQuit.count() > 0; }, 200);
    }));
    const auto before = trayItemQuit.count();
    ownAndRelease(sessionBus.address(), own);
    ownAndRelease(sessionBus.address(), "org.kde.StatusNotifierItem-2-1");
    ASSERT_TRUE(waitUntil([&] { return trayItemQuit.count() > before; }));
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(trayItemQuit.count(), before + 1);
}
