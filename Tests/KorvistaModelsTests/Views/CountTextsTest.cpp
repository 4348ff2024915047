// Counts in texts a person reads: one of a thing is said in the singular, verb and all.
#include <gtest/gtest.h>

#include "Korvista/Models/Diagnosis/GPUCauseRules.hpp"
#include "Korvista/Models/Power/SleepRules.hpp"
#include "Korvista/Models/Projects/ProjectsRules.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Models/Status/StatusRules.hpp"
#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"

namespace korvista {
namespace {

// Feeds a count of one to text builders from several panes and checks how each sentence begins.
// The fixtures hold exactly one countable thing each: a folder with a file count of 1 and a server
// with a single pid. Two and zero are then tried on the startup header alone, where the verb
// changes with the count and zero reads as "None is".
TEST(CountTexts, OneIsSingular) {
    DiskIndex::Node folder;
    folder.isDirectory = true;
    folder.fileCount = 1;
    DevServer server;
    server.pids = {42};
    server.ports = {3000};
    // Only the beginning is compared, up to where the count and its grammar are settled. "Move 1
    // item (" stops at the bracket, so the size written after it can change its format without
    // failing this test.
    const struct {
        std::string text;
        std::string starts;
    } cases[] = {
        {StartupRules::headerTitle(1), "1 item starts automatically"},
        {StartupRules::headerSubtitle(1), "1 is running now."},
        {MenuBarPane::layoutNote(1, false, std::nullopt).value_or(""), "1 item is hidden,"},
        {BiggestRules::summary(1, 0.0001), "1 file \u00B7 <1 ms"},
        {BiggestRules::moveButton(1, 0), "Move 1 item ("},
        {BiggestRules::confirmTitle(1), "Move 1 item to the Trash?"},
        {ExploreRules::rowNote(folder, false, false), "1 file"},
        {DuplicatesRules::moveButton(1, 0), "Move 1 copy ("},
        {SleepRules::eventsTrailing(false, 1), "1 event"},
        {DiagnosisRules::GPUCause::question(1).message, "1 app with open windows is hidden"},
        {ProjectsRules::stopConfirmation(server).message, "1 process will be asked to stop."},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.text.starts_with(c.starts)) << c.text;
    EXPECT_EQ(StartupRules::headerTitle(2), "2 items start automatically");
    EXPECT_TRUE(StartupRules::headerSubtitle(2).starts_with("2 are running now."))
        << StartupRules::headerSubtitle(2);
    EXPECT_EQ(StartupRules::headerSubtitle(0),
              "None is running now. Turning one off keeps it from starting at login.");
}

}  // namespace
}  // namespace korvista
