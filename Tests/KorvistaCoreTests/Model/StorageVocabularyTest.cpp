/*
 * Checks the words used to describe stored files: the kind a file name falls into, the safety
 * levels for clearing, and the record of an item that can be reclaimed. Classification is tried
 * first on awkward names and then on a full list of extensions. The enums must survive a trip
 * through JSON and reject anything that is not their exact text, while the record must compare and
 * hash by its whole content.
 */
#include <gtest/gtest.h>

#include <set>

#include "KorvistaCore/Model/StorageVocabulary.hpp"

using namespace korvista;

TEST(FileKind, ClassifiesByLowerCasedExtension) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    // Only the part after the last dot of the last path component counts: "data.tar.gz" goes by
    // gz, and the dot in "dir.mov/readme" belongs to the directory. A closing slash is ignored, so
    // a bundle path such as "/Applications/Photos.app/" is still an app.
    const Case cases[] = {
        {"Movie.MOV", FileKind::video},
        {"Backup.sparsebundle", FileKind::archive},
        {"Photos.app", FileKind::app},
        {"Photos.APP", FileKind::app},
        {"/Applications/Photos.app/", FileKind::app},
        {"data.tar.gz", FileKind::archive},
        {"Makefile", FileKind::other},
        {"main.cpp", FileKind::code},
        {"Notes.key", FileKind::document},
        {"store.sqlite-wal", FileKind::dataCache},
        {"song.Logicx", FileKind::audio},
        {"shot.CR3", FileKind::image},
        {"trailing.", FileKind::other},
        {"dir.mov/readme", FileKind::other},
        {"a.b.unknownext", FileKind::other},
        {"", FileKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyFileKind(c.name), c.kind) << c.name;
}

TEST(FileKind, EveryListedExtensionMapsToItsKind) {
    // Neighbouring literals are joined into one string, so the space ending a piece keeps words
    // apart; without it "dart" and "scala" would be tested as "dartscala".
    const std::pair<FileKind, const char*> lists[] = {
        {FileKind::video, "mov mp4 m4v mkv avi webm mpg mpeg mts m2ts braw r3d prores 3gp"},
        {FileKind::image,
         "jpg jpeg png heic heif gif tiff tif bmp webp raw cr2 cr3 nef arw dng raf orf psd ai svg exr"},
        {FileKind::audio, "mp3 m4a aac wav aif aiff flac alac ogg opus caf logicx band"},
        {FileKind::archive,
         "zip tar gz tgz bz2 xz 7z rar dmg pkg mpkg iso xip sparseimage sparsebundle cdr ipa apk"},
        {FileKind::code,
         "swift c h m mm cpp hpp cc rs go py rb js mjs cjs ts tsx jsx java kt kts cs php sh zsh lua dart "
         "scala json "
         "yml yaml toml xml html css scss o a dylib so class jar wasm"},
        {FileKind::document, "pdf doc docx pages key numbers xls xlsx ppt pptx txt rtf md csv epub odt ods"},
        {FileKind::dataCache, "db sqlite sqlite3 sqlite-wal sqlite-shm realm cache log plist ldb sst blob"},
    };
    std::set<std::string> seen;
    for (const auto& [kind, list] : lists) {
        std::string all = list, word;
        // Runs one step past the end so that the last word, which has no space after it, is
        // checked too. The size test comes first and keeps that step from reading a character.
        for (std::size_t i = 0; i <= all.size(); ++i) {
            if (i < all.size() && all[i] != ' ') {
                word += all[i];
                continue;
            }
            EXPECT_EQ(classifyFileKind("f." + word), kind) << word;
            seen.insert(word);
            word.clear();
        }
    }
    // The set drops repeats, so 139 also shows that no extension is listed twice: 14 + 22 + 13 +
    // 18 + 43 + 17 + 12. Change the number along with the lists.
    EXPECT_EQ(seen.size(), 139u);
}

TEST(FileKind, RawValuesRoundTripExactly) {
    ASSERT_EQ(allFileKinds.size(), 9u);
    for (auto kind : allFileKinds) {
        EXPECT_EQ(nlohmann::json(kind).get<FileKind>(), kind);
    }
    EXPECT_EQ(toString(FileKind::dataCache), "dataCache");
    EXPECT_EQ(allFileKinds.front(), FileKind::video);
    EXPECT_EQ(allFileKinds.back(), FileKind::other);
    // Each text is valid JSON, so parse() accepts it and the exception has to come from get():
    // wrong case, a number, null, and a valid name wrapped in an array.
    for (const char* bad : {R"("Video")", "3", "null", R"(["video"])"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<FileKind>(), nlohmann::json::exception) << bad;
}

TEST(Safety, RawValuesRoundTripExactly) {
    for (auto s : {Safety::safeToClear, Safety::lookFirst, Safety::managedByMacOS}) {
        EXPECT_EQ(nlohmann::json(s).get<Safety>(), s);
    }
    // The round trip above would pass with any consistent pair of names; this pins the text that
    // is actually written, quotes included.
    EXPECT_EQ(nlohmann::json(Safety::managedByMacOS).dump(), R"("managedByMacOS")");
    EXPECT_THROW(nlohmann::json("lookfirst").get<Safety>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(1).get<Safety>(), nlohmann::json::exception);
}

TEST(ReclaimableItem, EqualityKeepsUrlOrderAndBundlePresence) {
    const ReclaimableItem a{"caches",  "Caches",    "~/.cache", {"/a", "/b"}, 10, Safety::safeToClear,
                            "rebuilt", std::nullopt};
    auto swapped = a;
    // The same paths in another order make a different item, so the list is not compared as a set.
    swapped.urls = {"/b", "/a"};
    auto withBundle = a;
    // A bundle id that is present differs from an absent one even when it has no text, and the
    // hash has to show it too.
    withBundle.bundleID = "";
    EXPECT_NE(a, swapped);
    EXPECT_NE(a, withBundle);
    EXPECT_NE(std::hash<ReclaimableItem>{}(a), std::hash<ReclaimableItem>{}(withBundle));
    EXPECT_EQ(a, ReclaimableItem(a));
    EXPECT_EQ(std::hash<ReclaimableItem>{}(a), std::hash<ReclaimableItem>{}(ReclaimableItem(a)));
}
