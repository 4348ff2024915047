/*
 * Reads the same kind of settings from two storage forms, a binary dconf database and a text
 * keyfile, and checks both through the same typed lookups. Each reader yields values under full
 * paths such as /org/gnome/deja-dup/backend, so one set of lookups serves both. The fixtures stand
 * for files found on a real system, while strings made in the tests cover damage and syntax that
 * the fixtures lack.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Base/Files.hpp"
#include "Platform/Desktop/GSettingsStore.hpp"

using namespace korvista::platform;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(KORVISTA_FIXTURES) / "Backups";

}  // namespace

TEST(GSettingsStore, ReadsTheValuesOfADatabaseThatDconfWrote) {
    const auto settings = readDconfDatabase(kFixtures / "dconf-user");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/last-backup"), "2024-03-05T14:30:01.123456Z");
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/backend"), "drive");
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/drive/name"), "My Passport");
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/drive/icon"), ". GThemedIcon drive-harddisk-usb");
    EXPECT_EQ(settingBoolForTests(*settings, "/org/gnome/deja-dup/periodic"), true);
    EXPECT_EQ(settingIntegerForTests(*settings, "/org/gnome/deja-dup/periodic-period"), 7);
    // 4,000,000,000 is above 2,147,483,647, so a value that passed through a signed 32-bit integer
    // on its way would come out wrong.
    EXPECT_EQ(settingIntegerForTests(*settings, "/org/gnome/other/count"), 4'000'000'000);  // a uint32
    EXPECT_FALSE(settings->contains("/org/gnome/other/words")) << "lists are not kept";
    EXPECT_FALSE(settingText(*settings, "/org/gnome/deja-dup/periodic")) << "a Boolean is no text";
    // Folders of the database are no values.
    EXPECT_FALSE(settings->contains("/org/gnome/deja-dup/"));
}

TEST(GSettingsStore, DamagedOrForeignDatabasesGiveNothingAndNeverReadOutOfBounds) {
    const auto bytes = readFile(kFixtures / "dconf-user", 1 << 20);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(parseDconfDatabase(""));
    // Only the first eight bytes are exchanged and the rest stays intact, so the refusal must come
    // from the signature.
    EXPECT_FALSE(parseDconfDatabase("GVraiant" + bytes->substr(8))) << "the other byte order";
    // Every cut of the file is read without a crash (the sanitizer build checks the bounds).
    for (std::size_t size = 0; size < bytes->size(); size += 7)
        (void)parseDconfDatabase(bytes->substr(0, size));
    std::string wild = *bytes;
    // Damage starts at byte 24, which leaves the signature readable; otherwise the parser could
    // refuse at once and never meet the wild offsets and sizes.
    for (std::size_t i = 24; i < wild.size(); i += 13) wild[i] = static_cast<char>(0xff);
    (void)parseDconfDatabase(wild);
    EXPECT_FALSE(readDconfDatabase(kFixtures / "missing"));
}

TEST(GSettingsStore, ReadsAKeyfileAsGSettingsWritesIt) {
    const auto settings = readSettingsKeyfile(kFixtures / "dejadup-keyfile");
    ASSERT_TRUE(settings);
    // The offset stays as written: 15:30:01+01:00 is the instant 14:30:01Z, yet the lookup hands
    // out the text without converting it.
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/last-backup"), "2024-03-05T15:30:01+01:00");
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/remote/folder"), "laptop");
    EXPECT_EQ(settingText(*settings, "/org/gnome/deja-dup/drive/name"), "Anna's disk");  // in double quotes
    EXPECT_EQ(settingIntegerForTests(*settings, "/org/gnome/other/count"), 4'000'000'000);

    // One text mixes good and bad lines to show that a bad line costs only itself: `open` lacks
    // its closing quote and `broken` has no equals sign, yet the key after them is still read.
    const auto values = parseSettingsKeyfile(
        "# a comment\n[/]\ntop=true\n[org/x/]\n"
        "quote='it\\'s'\nescapes='a\\tb\\u00e9\\\\'\ntyped=uint32 7\nannotated=@s 'x'\n"
        "negative=-3\nreal=1.5\nlist=['a']\nopen='no end\nbroken\nkey with spaces = 'v'\n");
    // The group [/] is the root, so `top` becomes /top, not //top.
    EXPECT_EQ(settingBoolForTests(values, "/top"), true);
    EXPECT_EQ(settingText(values, "/org/x/quote"), "it's");
    EXPECT_EQ(settingText(values, "/org/x/escapes"), "a\tb\u00e9\\");
    EXPECT_EQ(settingIntegerForTests(values, "/org/x/typed"), 7);
    EXPECT_EQ(settingText(values, "/org/x/annotated"), "x");
    EXPECT_EQ(settingIntegerForTests(values, "/org/x/negative"), -3);
    EXPECT_TRUE(values.contains("/org/x/real"));
    EXPECT_FALSE(values.contains("/org/x/list"));
    EXPECT_FALSE(values.contains("/org/x/open"));
    EXPECT_EQ(settingText(values, "/org/x/key with spaces"), "v");
}
