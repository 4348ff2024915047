#include <gtest/gtest.h>

#include <variant>

#include "Korvista/App/SettingsTransfer.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;

// An export of a computer that changed one setting also carries what that computer recorded about itself
// (its last check-up): the import takes one setting, and the confirmation says so in the right number.
TEST(SettingsTransfer, TheConfirmationCountsTheSettingsTakenInTheirNumber) {
    MemoryDefaults exported;
    exported.setDouble("sampleInterval", 5);
    exported.setDouble("checkupLastRun", 1'700'000'000);
    const auto file = std::filesystem::path(test::homeDir()) / "two-keys.plist";
    ASSERT_EQ(SettingsTransfer::exportTo(exported, file, 1'700'000'000), std::nullopt);
    const auto read = SettingsTransfer::read(file);
    ASSERT_TRUE(std::holds_alternative<SettingsBackup::Entries>(read));
    const auto taken = std::get<SettingsBackup::Entries>(read).size();
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(SettingsTransfer::confirmationDetail(taken).rfind("1 setting is taken from the file", 0), 0u);

    struct Case {
        std::size_t count;
        const char* opening;
    };
    for (const auto& c :
         {Case{0, "No setting in the file applies here"}, Case{2, "2 settings are taken from the file"}}) {
        const auto detail = SettingsTransfer::confirmationDetail(c.count);
        EXPECT_EQ(detail.rfind(c.opening, 0), 0u) << detail;
        EXPECT_NE(detail.find("goes back to its default"), std::string::npos) << detail;
    }
}
