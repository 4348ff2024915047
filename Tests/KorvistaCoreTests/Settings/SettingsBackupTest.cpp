/*
 * Drives the export and import of settings as property-list bytes. The import tests build a file
 * with file() or binaryFile(), pass it with checks() to Backup::settings, and compare the entries
 * it returns or the Failure it throws. The round trip goes further: sample() fills one store,
 * exportFile turns it into bytes, settings() filters and types them, and replace() writes the
 * result into a second store. Refusals are exceptions, so those tests run a table of cases inside
 * try and catch.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Settings/SettingsBackup.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

using V = Defaults::Value;
namespace Backup = SettingsBackup;

// The core checks and, standing in for the tray's own decoder, one that takes a JSON array.
Backup::RecordChecks checks() {
    // Maps a setting's key to a test of its stored bytes; a record that fails is left out of the
    // import. The test added here looks at the first bracket and the length, so "[]" passes and
    // "{}" does not.
    auto c = Backup::coreRecordChecks();
    c["menuBarItems"] = [](std::string_view bytes) { return bytes.size() >= 2 && bytes.front() == '['; };
    return c;
}

// A value of the key's type that is not its default, as the settings file gives it back (numbers as text).
V sample(const SettingKey& key) {
    if (key.key == "alertSettings") {
        AlertSettings s;
        s.cooldownMinutes = 15;
        return V{Defaults::Data{nlohmann::json(s).dump()}};
    }
    if (key.key == "diskIndexRoot")
        return V{Defaults::Data{nlohmann::json(DiskIndexModel::ScanRoot::startupDisk()).dump()}};
    // The general text sample has inner spaces and signs that isPingTarget turns down, so the
    // import would drop it.
    if (key.key == "pingTarget") return V{std::string("example.org")};
    // The far end of the pane's choices, which no default is.
    if (key.range) return V{std::to_string(static_cast<std::int64_t>(key.range->highest))};
    switch (key.type) {
        case SettingType::boolean:
            // The opposite of the default; a key without a default counts as false and gives true.
            return V{!Defaults::asBool(key.fallback.value_or(V{false})).value_or(false)};
        case SettingType::integer: return V{std::string("-7")};
        case SettingType::real: return V{std::string("2.5")};
        // The key's name makes each text different, so values swapped between keys would show. The
        // export must escape < and & for them to come back whole.
        case SettingType::string: return V{key.key + " text <&>"};
        case SettingType::data: return V{Defaults::Data{"[]"}};
        case SettingType::date: return V{1'700'000'000.25};
    }
    return V{false};
}

// Pastes its arguments into the XML without escaping. settingsBody is a run of key and value
// elements, format is plain text, and version is a whole element, so a test can give the version
// another type.
std::string file(std::string_view settingsBody, std::string_view format = "Korvista settings",
                 std::string_view version = "<integer>1</integer>") {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>format</key><string>" << format << "</string><key>version</key>" << version
        << "<key>settings</key><dict>" << settingsBody << "</dict></dict></plist>";
    return out.str();
}

// The rule minds letter case: NSWindow Frame is refused while nsLower passes. checkupLastRun is
// portable although it is a fact about one computer: the export carries such facts and the import
// leaves them out.
TEST(SettingsBackup, PortableKeys) {
    struct Case {
        const char* key;
        bool portable;
    };
    const Case cases[] = {
        {"sampleInterval", true},    {"settingsTab", false},
        {"menuBarPanelTab", false},  {"insightNotified", false},
        {"sidebarSelection", false}, {"shareThisMac", false},
        {"NSWindow Frame", false},   {"SUEnableAutomaticChecks", false},
        {"AppleLanguages", false},   {"com.apple.x", false},
        {"WebKitDefault", false},    {"nsLower", true},
        {"applePie", true},          {"checkupLastRun", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Backup::isPortable(c.key), c.portable) << c.key;
}

TEST(SettingsBackup, ExportThenImportGivesBackEveryKey) {
    MemoryDefaults source;
    // Numbers go in as text, so the export has to turn them into the key's own type before writing
    // them.
    for (const auto& key : SettingsCatalogue::all()) source.setValue(key.key, sample(key));
    source.setString("notInTheCatalogue", "x");
    // The second argument is the export time in seconds since 1970; 1,700,000,000 is the date
    // looked for below.
    const std::string bytes = Backup::exportFile(source, 1'700'000'000);
    EXPECT_NE(bytes.find("<string>Korvista settings</string>"), std::string::npos);
    EXPECT_NE(bytes.find("<date>2023-11-14T22:13:20Z</date>"), std::string::npos);
    EXPECT_NE(bytes.find("<key>checkupLastRun</key>"), std::string::npos) << "facts are exported";
    EXPECT_EQ(bytes.find("settingsTab"), std::string::npos);
    EXPECT_EQ(bytes.find("notInTheCatalogue"), std::string::npos);

    const auto entries = Backup::settings(bytes, checks());
    MemoryDefaults target;
    target.setDouble("checkupLastRun", 42);           // this computer's fact stays
    target.setString("settingsTab", "units");         // excluded: stays
    target.setString("sidebarSelection", "storage");  // not in the catalogue: stays
    target.setBool("perf.hangs", false);              // replaced
    Backup::replace(target, entries);

    std::size_t expected = 0;
    for (const auto& key : SettingsCatalogue::all()) {
        // The same two filters the import applies. Working the count out from the catalogue keeps
        // this check right when keys are added.
        if (!Backup::isPortable(key.key) || Backup::isMachineFact(key.key)) continue;
        ++expected;
        EXPECT_EQ(SettingsCatalogue::typedValue(target, key), SettingsCatalogue::typedValue(source, key))
            << key.key;
        EXPECT_EQ(target.value(key.key), SettingsCatalogue::typedValue(source, key))
            << key.key << " is stored in its own type";
    }
    EXPECT_EQ(entries.size(), expected);
    // A fixed count beside the worked-out one: of the catalogue's 67 keys ten are filtered out
    // above. Adding a key that travels, or changing whether one does, means changing this number.
    EXPECT_EQ(entries.size(), 57u);
    EXPECT_EQ(target.getDouble("checkupLastRun"), 42);
    EXPECT_EQ(target.getString("settingsTab"), "units");
    EXPECT_EQ(target.getString("sidebarSelection"), "storage");
}

TEST(SettingsBackup, BinaryFormImportsLikeXml) {
    MemoryDefaults source;
    source.setString("sampleInterval", "4");
    source.setBool("perf.sensors", false);
    source.setString("hiddenPages", "history,storage");
    source.setData("automationRules", "[]");
    const std::string folder = test::homeDir() + "/backup-binary";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // plistutil opens the file.
    std::ofstream(folder + "/in.plist") << Backup::exportFile(source, 0);
    const std::string command =
        "plistutil -i '" + folder + "/in.plist' -o '" + folder + "/out.plist' -f bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "plistutil (libplist-utils) converts the file";
    std::ifstream in(folder + "/out.plist", std::ios::binary);
    const std::string binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // If XML had come out of the conversion, the checks below could pass without touching the
    // binary reader.
    ASSERT_EQ(binary.substr(0, 6), "bplist");
    const auto entries = Backup::settings(binary, checks());
    const Backup::Entries expected{{"automationRules", V{Defaults::Data{"[]"}}},
                                   {"hiddenPages", V{std::string("history,storage")}},
                                   {"perf.sensors", V{false}},
                                   {"sampleInterval", V{4.0}}};
    EXPECT_EQ(entries, expected);
}

// Covers bytes that are no property list at all, and readable lists without the right marker or
// without a settings dictionary. The marker is compared exactly, letter case included.
TEST(SettingsBackup, RefusedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        Backup::Failure::Kind kind;
    };
    const Case cases[] = {
        {"no property list", "hello", Backup::Failure::Kind::notPropertyList},
        {"empty", "", Backup::Failure::Kind::notPropertyList},
        {"array at the top",
         "<plist version=\"1.0\"><array><string>Korvista settings</string></array></plist>",
         Backup::Failure::Kind::notKorvista},
        {"marker in other letter case", file("", "korvista Settings"), Backup::Failure::Kind::notKorvista},
        {"no settings", "<plist><dict><key>format</key><string>Korvista settings</string></dict></plist>",
         Backup::Failure::Kind::notKorvista},
        {"settings not a dictionary",
         "<plist><dict><key>format</key><string>Korvista "
         "settings</string><key>settings</key><array/></dict></plist>",
         Backup::Failure::Kind::notKorvista},
    };
    for (const auto& c : cases) {
        try {
            (void)Backup::settings(c.bytes, checks());
            ADD_FAILURE() << c.what << " was taken";
        } catch (const Backup::Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.what;
            if (c.kind == Backup::Failure::Kind::notKorvista) {
                EXPECT_STREQ(f.what(), "This file is not an Korvista settings export.") << c.what;
            }
        }
    }
}

// A binary property list of a settings file whose one value, under "x", is the object at index 6; `more`
// are the objects from index 7 on, each as its encoded bytes. References and offsets are four bytes wide.
std::string binaryFile(const std::vector<std::string>& more) {
    const auto be32 = [](std::uint64_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    };
    const auto refs = [&](std::initializer_list<std::uint32_t> list) {
        std::string out;
        for (const auto r : list) out += be32(r);
        return out;
    };
    // The high half of an object's first byte is its type, the low half its count: D2 is a
    // dictionary of two entries, key references before value references, and 56 a text of six
    // characters. A low half of F puts the count in an integer that follows, so 5F 10 11 is a text
    // of 17. An object's place in this list is its index. "\x56" stands apart from "format"
    // because f is a hex digit and would be drawn into the escape.
    std::vector<std::string> objects{
        "\xD2" + refs({1, 3}) + refs({2, 4}),  // {format: …, settings: …}
        "\x56"
        "format",  //
        "\x5F\x10\x11"
        "Korvista settings",  //
        "\x58"
        "settings",                      //
        "\xD1" + refs({5}) + refs({6}),  // {x: …}
        "\x51x",                         //
    };
    objects.insert(objects.end(), more.begin(), more.end());
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        // Taken before the bytes are added, so it is where the object begins; the first is 8, just
        // past the header.
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (const auto o : offsets) out += be32(o);
    // The trailer is 32 bytes: six zeros, the widths of an offset and of a reference (4 and 4),
    // then three eight-byte numbers: the object count, the index of the top object (0) and the
    // start of the offset table.
    out += std::string(6, '\0') + "\x04\x04" + std::string(4, '\0') + be32(objects.size()) +
           std::string(8, '\0') + std::string(4, '\0') + be32(table);
    return out;
}

// An array of `count` references to the object at `target`.
std::string arrayOf(std::size_t count, std::uint32_t target) {
    // Up to 14 the count fits in the marker byte, so 3 gives A3. From 15 on the marker is AF, then
    // 12 for a four-byte integer and the count: 1000 gives AF 12 00 00 03 E8.
    std::string out =
        count < 15 ? std::string(1, static_cast<char>(0xA0 | count)) : std::string("\xAF\x12", 2);
    if (count >= 15)
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(count >> shift);
    for (std::size_t i = 0; i < count; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(target >> shift);
    return out;
}

// A file nested deeper, or holding more values, than an export can is refused before the property-list
// reader, which recurses and copies without a limit, ever sees it.
TEST(SettingsBackup, RefusesFilesNoExportCanBe) {
    // The arrays sit inside the file's own two dictionaries, so the whole is depth + 2 levels
    // deep. `open` may carry extra text, but must open exactly one level.
    const auto nested = [](std::size_t depth, std::string_view open = "<array>",
                           std::string_view close = "</array>") {
        std::string body = "<key>x</key>";
        for (std::size_t i = 0; i < depth; ++i) body += open;
        for (std::size_t i = 0; i < depth; ++i) body += close;
        return file(body);
    };
    // Arrays from index 7 on, each holding the next one, the last one empty.
    const auto chain = [](std::size_t length) {
        // Object 7 + i points at 8 + i, and the empty array ends the row at index 7 + length,
        // which makes length + 1 arrays.
        std::vector<std::string> objects;
        for (std::size_t i = 0; i < length; ++i)
            objects.push_back(arrayOf(1, static_cast<std::uint32_t>(8 + i)));
        objects.push_back(arrayOf(0, 0));
        return objects;
    };
    // With the array at index 6 in front there are length + 2 nested arrays, which is why the
    // binary cases pass inside - 2 where the XML ones pass inside.
    const auto chainAt = [&](std::size_t length) {
        auto objects = chain(length);
        objects.insert(objects.begin(), arrayOf(1, 7));  // index 6: the value
        return binaryFile(objects);
    };
    // Inserted after the XML declaration. The opening tags within the comment must not count as
    // levels.
    const auto withPreamble = [](std::string bytes) {
        const auto at = bytes.find("<plist");
        bytes.insert(at,
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><!-- <array><dict> -->");
        return bytes;
    };
    const std::size_t inside = Backup::maximumNesting - 2;  // the two dictionaries of every settings file
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    // `taken` means that nothing is thrown; the entries are not looked at. In the binary rows 09
    // is the value true: three uses of an array holding it three times make nine values and pass.
    // The array at index 6 that refers to index 6 would never end if followed.
    const Case cases[] = {
        {"as deep as allowed", nested(inside), true},
        {"one level deeper", nested(inside + 1), false},
        {"200,000 arrays deep (3 MB)", nested(200'000), false},
        {"dictionaries too", nested(inside + 1, "<dict><key>a</key>", "</dict>"), false},
        {"closing tags in comments do not hide the nesting", nested(inside + 1, "<array><!-- </array> -->"),
         false},
        {"closing tags of another name neither", nested(inside + 1, "<array></string>"), false},
        {"a comment and a document type of their own", withPreamble(file("")), true},
        {"binary, as deep as allowed", chainAt(inside - 2), true},
        {"binary, one level deeper", chainAt(inside - 1), false},
        {"binary, 100,000 arrays deep (900 KB)", chainAt(100'000), false},
        // 1,000 uses of an array that holds 1,000 uses of one value: a million values from 4 KB.
        {"binary, shared objects multiplied",
         binaryFile({arrayOf(1000, 7), arrayOf(1000, 8), std::string("\x09")}), false},
        {"binary, an object shared a few times",
         binaryFile({arrayOf(3, 7), arrayOf(3, 8), std::string("\x09")}), true},
        {"binary, an array that holds itself", binaryFile({arrayOf(1, 6)}), false},
    };
    for (const auto& c : cases) {
        try {
            (void)Backup::settings(c.bytes, checks());
            EXPECT_TRUE(c.taken) << c.what << " was taken";
        } catch (const Backup::Failure& f) {
            EXPECT_FALSE(c.taken) << c.what << ": " << f.what();
            EXPECT_EQ(f.kind(), Backup::Failure::Kind::notKorvista) << c.what;
        }
    }
}

TEST(SettingsBackup, TakesOnlyCatalogueKeysOfTheirType) {
    EXPECT_TRUE(Backup::settings(file(""), checks()).empty()) << "empty settings count 0";

    // Types are matched strictly, with one way across: an integer is taken for a real key, giving
    // 30.0, but a real is refused for an integer key and 1 is not taken for a switch.
    const std::string body =
        "<key>textSize</key><string>large</string>"                // taken
        "<key>checkupTime</key><integer>-5</integer>"              // taken, clamped to 0
        "<key>perf.backgroundInterval</key><integer>30</integer>"  // an integer is a real number too
        "<key>sampleInterval</key><string>2</string>"              // wrong type
        "<key>perf.hangs</key><integer>1</integer>"                // wrong type
        "<key>chartMinutes</key><real>30</real>"                   // wrong type
        "<key>perf.chip</key><real>nan</real>"                     // wrong type
        "<key>density</key><true/>"                                // wrong type
        "<key>unknownKey</key><string>x</string>"                  // not in the catalogue
        "<key>settingsTab</key><string>units</string>"             // excluded
        "<key>NSWindow</key><string>x</string>"                    // system key
        "<key>pingTarget</key><string>-f</string>"                 // would be an option of ping
        "<key>alertSettings</key><data>e30=</data>"                // {}: does not decode
        "<key>automationRules</key><data>W10=</data>"              // []: decodes
        "<key>menuBarStyle</key><string>cpu</string>"              // a legacy key travels
        "<key>checkupLastRun</key><real>5</real>"                  // another computer's fact
        "<key>speedTestResults</key><data>W10=</data>"             // another computer's fact
        "<key>systemLog.checkedUntil</key><date>2024-01-01T00:00:00Z</date>";
    const auto entries = Backup::settings(file(body), checks());
    // Compared as a whole, so a key that slipped through fails the test as much as a missing one.
    const Backup::Entries expected{
        {"automationRules", V{Defaults::Data{"[]"}}}, {"checkupTime", V{std::int64_t{0}}},
        {"menuBarStyle", V{std::string("cpu")}},      {"perf.backgroundInterval", V{30.0}},
        {"textSize", V{std::string("large")}},
    };
    EXPECT_EQ(entries, expected);

    // The application runs in the user's number locale.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // German numbers use a decimal comma, so a parser that follows the locale would stop at the
    // point in "1.5" and give 1. `previous` is a copy because a later setlocale may overwrite the
    // text it returned.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // A NUL byte inside a text or a key (libplist's copying getters abort on one).
    const std::string nul = file(
        std::string("<key>density</key><string>com\0pact</string><key>o\0x</key><string>x</string>", 75));
    EXPECT_TRUE(Backup::settings(nul, checks()).empty()) << "dropped, and nothing aborts";

    const auto real = [&](const char* text) {
        return Backup::settings(file(std::string("<key>sampleInterval</key><real>") + text + "</real>"),
                                checks());
    };
    EXPECT_EQ(real("1.5").at("sampleInterval"), V{1.5}) << "read the same whatever the number locale";
    // A value that is not finite is dropped, not clamped to the highest as 1e308 is.
    EXPECT_TRUE(real("inf").empty());
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// A file of a format this program does not know is refused, the text naming its version; this version,
// also written as a real number, and a file without one are read.
TEST(SettingsBackup, OnlyThisVersionIsRead) {
    const auto refusal = [](const char* shown) {
        return "This settings export is of version " + std::string(shown) +
               ", which this version of Korvista cannot read.";
    };
    struct Case {
        std::string version;  // the XML after <key>version</key>; empty: no version key
        std::optional<std::string> refused;
    };
    // Numbers are compared by value, so 1.0 is version 1, while the text "1" is refused and shown
    // in quotes. A long text is cut to 40 characters and an ellipsis, which keeps the message
    // short.
    const Case cases[] = {
        {"<integer>1</integer>", std::nullopt},
        {"<real>1.0</real>", std::nullopt},
        {"", std::nullopt},
        {"<integer>99</integer>", refusal("99")},
        {"<integer>2</integer>", refusal("2")},
        {"<integer>-1</integer>", refusal("-1")},
        {"<real>1.5</real>", refusal("1.5")},
        {"<string>1</string>", refusal("\"1\"")},
        {"<string>" + std::string(60, 'x') + "</string>",
         refusal(("\"" + std::string(40, 'x') + "\u2026\"").c_str())},
        {"<true/>", refusal("true")},
    };
    for (const auto& c : cases) {
        std::string bytes = file("<key>textSize</key><string>large</string>", "Korvista settings", c.version);
        // For an empty version file() leaves the key without a value, so the key is removed too
        // and the row tests a missing version.
        if (c.version.empty()) {
            const auto at = bytes.find("<key>version</key>");
            bytes.erase(at, std::string_view("<key>version</key>").size());
        }
        try {
            EXPECT_EQ(Backup::settings(bytes, checks()).size(), 1u) << c.version;
            EXPECT_FALSE(c.refused) << c.version << " was taken";
        } catch (const Backup::Failure& f) {
            EXPECT_EQ(f.kind(), Backup::Failure::Kind::unknownVersion) << c.version;
            EXPECT_EQ(f.what(), c.refused.value_or("taken")) << c.version;
        }
    }
}

// An imported number stays within what its pane offers: clamped to the range, and left out (so its default
// applies) where its readers take 0 or less as unset.
TEST(SettingsBackup, ImportedNumbersStayInTheirRange) {
    struct Case {
        const char* key;
        const char* value;  // the XML of the value
        std::optional<V> taken;
    };
    // What happens below the range depends on the key. sampleInterval drops 0 and less but lifts
    // 0.01 to its lowest, 1; checkupTime and panelBusyCount go down to 0, so negatives become 0;
    // duplicatesMinMB turns 0 into 1. Above the range the value comes down to the highest. The
    // smallest 64-bit integer shows that clamping copes with the end of the type.
    const Case cases[] = {
        {"sampleInterval", "<real>-1e308</real>", std::nullopt},
        {"sampleInterval", "<real>0</real>", std::nullopt},
        {"sampleInterval", "<real>0.01</real>", V{1.0}},
        {"sampleInterval", "<real>1e308</real>", V{10.0}},
        {"sampleInterval", "<real>3</real>", V{3.0}},
        {"perf.backgroundInterval", "<integer>86400</integer>", V{60.0}},
        {"checkupTime", "<integer>99999</integer>", V{std::int64_t{1439}}},
        {"checkupTime", "<integer>-9223372036854775808</integer>", V{std::int64_t{0}}},
        {"checkupTime", "<integer>600</integer>", V{std::int64_t{600}}},
        {"chartMinutes", "<integer>-1</integer>", std::nullopt},
        {"chartMinutes", "<integer>100000</integer>", V{std::int64_t{60}}},
        {"panelBusyCount", "<integer>-3</integer>", V{std::int64_t{0}}},
        {"panelBusyCount", "<integer>1000</integer>", V{std::int64_t{8}}},
        {"duplicatesMinMB", "<integer>0</integer>", V{std::int64_t{1}}},
    };
    for (const auto& c : cases) {
        const auto entries =
            Backup::settings(file("<key>" + std::string(c.key) + "</key>" + c.value), checks());
        const auto found = entries.find(c.key);
        EXPECT_EQ(found != entries.end() ? std::optional<V>(found->second) : std::nullopt, c.taken)
            << c.key << " " << c.value;
    }
}

// A text that reads as an option, or holds inner white space or shell signs, is turned down. Space
// around a name does not matter, but it does not hide the dash in " -c 1000" either. A blank
// target is accepted.
TEST(SettingsBackup, PingTargets) {
    for (const char* ok : {"", "  ", "example.org", "192.168.1.1", "fe80::1%eth0", " router.local "})
        EXPECT_TRUE(Backup::isPingTarget(ok)) << ok;
    for (const char* bad : {"-f", " -c 1000", "a b", "host;reboot", "$(id)", "x\ny"})
        EXPECT_FALSE(Backup::isPingTarget(bad)) << bad;
}

}  // namespace
}  // namespace korvista
