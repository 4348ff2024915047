#pragma once

#include <filesystem>
#include <fstream>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/DesktopActions.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Support/Fakes/FakeDesktopServices.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// The desktop's file manager and file previewer on a private bus (the previewer one the bus could start), and
// desktop actions over it whose calls run one by one: `queue.settle()` lets every request made so far reach
// the services and its answer come back. Tests skip without a dbus-daemon (`PrivateBus::available()`).
struct DesktopRig {
    std::filesystem::path services = [] {
        const auto dir = std::filesystem::path(homeDir()) / "desktop-rig-services";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "previewer.service") << "[D-BUS Service]\nName=org.gnome.NautilusPreviewer\n"
                                                    "Exec=/bin/false\n";
        return dir;
    }();
    PrivateBus bus{{services.string()}};
    FakeDesktop desktop{bus.address()};
    OneWorkerQueue queue;
    BackgroundTasks tasks{queue.queue};
    DesktopActions actions{tasks, platform::DesktopBus::at(bus.address())};

    bool ready() const { return bus.ready() && desktop.ready(); }
};

}  // namespace korvista::test
