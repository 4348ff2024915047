// The helper section in every state of the helper, drawn offscreen in the light and the dark look.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/HelperClient.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Settings/HelperSection.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {

// Members are destroyed in reverse order, so the helper goes before the unit status its callback
// reads and before the background queue it was given. Keep that order when adding members.
struct SectionRig {
    OneWorkerQueue background;
    MemoryDefaults defaults;
    ManualClock clock;
    std::shared_ptr<FakeSampler> sampler = std::make_shared<FakeSampler>();
    // Not owned: the monitor takes the queue, so this pointer is good only as long as the monitor
    // lives.
    FakeSamplerQueue* queue = nullptr;
    std::unique_ptr<Monitor> monitor;
    // Atomic, so the status callback may read it on another thread while the test changes it.
    std::atomic<platform::UnitFileStatus> unit{platform::UnitFileStatus::missing};
    std::unique_ptr<HelperClient> helper;

    SectionRig() {
        qtApp();
        auto q = std::make_unique<FakeSamplerQueue>();
        queue = q.get();
        monitor = std::make_unique<Monitor>(sampler, std::move(q), defaults, clock);
        HelperClient::Environment env;
        // Nothing listens at this path, so once the unit file counts as present the probe fails
        // and the section ends at "doesn't answer".
        env.connection.socketPath = homeDir() + "/no-helper.sock";
        env.connection.requireRootPeer = false;
        env.unitStatus = [this] { return unit.load(); };
        env.pkexec = "/nonexistent/pkexec";
        helper = std::make_unique<HelperClient>(env, background.queue);
        monitor->start();
    }
    // Callers check the section right after this returns, without waiting, so the snapshot has to
    // reach it within fire().
    void publishRestricted(std::int64_t count) {
        SystemSnapshot s = snapshotAt(clock.now());
        s.restrictedProcessCount = count;
        sampler->script.push_back(s);
        queue->fire();
    }
};

// Keeps the picture for a person to look at when KORVISTA_TEST_PNGS names a folder.
void keep(HelperSection& section, const std::string& name) {
    section.resize(520, section.sizeHint().height());
    // Twice the pixels at a device ratio of 2: a section 520 wide gives a sharp picture 1040
    // pixels across.
    QImage image(section.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(ViewPalette::current().window);
    section.render(&image);
    // Only the saving depends on the variable; the section is drawn in every state either way, so
    // its painting code runs in each test run.
    if (const char* folder = std::getenv("KORVISTA_TEST_PNGS")) {
        std::filesystem::create_directories(folder);
        image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

TEST(HelperSection, EveryStateShowsItsRowAndAction) {
    for (const bool dark : {false, true}) {
        ViewPalette::apply(dark);
        const std::string look = dark ? "-dark" : "-light";
        SectionRig rig;
        // Published before the section exists, so its first text already has a count to show.
        rig.publishRestricted(0);
        HelperSection section(*rig.helper, rig.monitor->reader());
        rig.helper->refresh();
        // The checks that follow do not wait, so the refresh has to be finished here.
        rig.background.settle();
        EXPECT_EQ(section.rowTextForTests(), "0 system processes show only CPU and memory.");
        EXPECT_EQ(section.buttonTextForTests(), "Install Helper…");
        EXPECT_EQ(section.errorText(), "");
        rig.publishRestricted(37);
        EXPECT_EQ(section.rowTextForTests(), "37 system processes show only CPU and memory.")
            << "follows every snapshot";
        keep(section, "helper-notInstalled" + look);

        // The button runs the installer; pkexec is missing here, which the error line tells.
        section.button()->click();
        // Checked straight after the click: the button has to be off before the installer's result
        // is back.
        EXPECT_FALSE(section.button()->isEnabled()) << "one install at a time";
        ASSERT_TRUE(waitUntil([&] { return !rig.helper->isBusy(); }));
        EXPECT_NE(section.errorText().indexOf("pkexec"), -1);
        keep(section, "helper-error" + look);
        // Clears the failed install, so its error line does not carry over into the states and
        // pictures below.
        rig.helper->setLastError(std::nullopt);

        rig.unit = platform::UnitFileStatus::present;
        rig.helper->refresh();
        rig.background.hold();  // the probe waits until the running state is looked at
        EXPECT_TRUE(waitUntil([&] { return section.rowTextForTests() == "Helper installed"; }));
        EXPECT_EQ(section.buttonTextForTests(), "Remove");
        keep(section, "helper-running" + look);
        rig.background.release();
        // Nothing answers on the socket: the probe turns it round.
        ASSERT_TRUE(waitUntil([&] { return section.buttonTextForTests() == "Reinstall"; }));
        EXPECT_EQ(section.rowTextForTests(), "The helper is installed but doesn't answer");
        keep(section, "helper-notResponding" + look);
        // The count belongs to the row of the helper that is not installed; a new snapshot must
        // not replace the message about the silent one.
        rig.publishRestricted(5);
        EXPECT_EQ(section.rowTextForTests(), "The helper is installed but doesn't answer");

        rig.unit = platform::UnitFileStatus::unknown;
        rig.helper->refresh();
        rig.background.settle();
        EXPECT_EQ(section.rowTextForTests(), "Unknown status");
        EXPECT_EQ(section.buttonTextForTests(), "") << "no button, no space";
        keep(section, "helper-unavailable" + look);
    }
    // The palette is shared by the whole process, so later tests get the light look back.
    ViewPalette::apply(false);
}

}  // namespace
