/*
 * Checks how scanned apps become a list of rows, and how that list shrinks once places are
 * trashed. Small builders make the apps, and the tests compare row names in order, then places,
 * ids or bytes. One call counts shared places once, merges entries of the same program, sorts by
 * size and renames rows that would look alike. The other takes trashed paths out of an existing
 * list, along with apps left without a place.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Storage/AppStorageList.hpp"

using namespace korvista;
using Kind = StorageLocation::Kind;

namespace {

AppDiskUsage app(std::string name, std::optional<std::string> bundle,
                 std::vector<StorageLocation> locations) {
    // Braced initializers run left to right, so the id copies the bundle or name before either is
    // moved from. Swapping the order could leave the id empty.
    return AppDiskUsage{bundle.value_or(name), std::move(name), std::move(bundle),
                        std::nullopt,          std::nullopt,    std::move(locations)};
}

StorageLocation at(std::string path, uint64_t bytes, Kind kind = Kind::applicationSupport) {
    return StorageLocation{std::move(path), kind, bytes, false};
}

std::vector<std::string> names(const std::vector<AppDiskUsage>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.name);
    return out;
}

}  // namespace

TEST(AppStorageList, SharedFoldersCountOnceAndNamesAreToldApart) {
    const std::vector<AppDiskUsage> scanned{
        app("N", "/Applications/N.app",
            {at("/Applications/N.app", 10, Kind::bundle), at("/h/.local/share/N", 50)}),
        app("N", "/Applications/N-beta.app",
            {at("/Applications/N-beta.app", 10, Kind::bundle), at("/h/.local/share/N", 50)}),
        app("M", "/home/al/Applications/M.app", {at("/home/al/Applications/M.app", 5, Kind::bundle)}),
        app("M", "/home/alice/M.app", {at("/home/alice/M.app", 7, Kind::bundle)}),
        app("Gone", std::nullopt, {at("/h/.local/share/N", 50)}),  // its only place is another's
        app("Twice", std::nullopt, {at("/h/x", 3), at("/h/x", 3)}),
    };
    // The first N claims the shared 50 and totals 60, so N-beta keeps 10. The Ms have 7 and 5, and
    // Twice has 3 because its repeated path counts once. Gone has no place left and drops out.
    const auto list = AppStorageList::deduplicated(scanned, "/home/al");
    // Largest first; the second N lost the shared folder but keeps its program.
    EXPECT_EQ(names(list), (std::vector<std::string>{"N (/Applications)", "N-beta", "M (/home/alice)",
                                                     "M (~/Applications)", "Twice"}));
    EXPECT_EQ(list[1].locations.size(), 1u);
    EXPECT_EQ(list[4].locations.size(), 1u);
    // "/home/al" shortens only a whole leading component: "/home/alice" stays as it is, never "~ice".
}

TEST(AppStorageList, OneProgramWithTwoDesktopEntriesIsOneRowCountedOnce) {
    const auto entry = [](std::string id, std::string name, std::vector<StorageLocation> locations) {
        return AppDiskUsage{std::move(id), std::move(name), std::string("/usr/lib/firefox"),
                            std::nullopt,  std::nullopt,    std::move(locations)};
    };
    const std::vector<AppDiskUsage> scanned{
        entry("/usr/share/applications/firefox.desktop", "Firefox",
              {at("/usr/lib/firefox", 300, Kind::bundle), at("/h/.cache/firefox", 40, Kind::caches)}),
        entry("/usr/share/applications/firefox-private.desktop", "Firefox Private Window",
              {at("/usr/lib/firefox", 300, Kind::bundle), at("/h/.cache/firefox", 40, Kind::caches),
               at("/h/.config/firefox-private", 5, Kind::preferences)}),
        app("Other", "/usr/bin/other", {at("/usr/bin/other", 100, Kind::bundle)}),
    };
    // Both Firefox entries name the same program path, so they become one row with the union of
    // their places: 300 + 40 + 5 = 345 bytes, ahead of Other with 100.
    const auto list = AppStorageList::deduplicated(scanned, "/h");
    ASSERT_EQ(names(list), (std::vector<std::string>{"Firefox", "Other"}));
    EXPECT_EQ(list[0].id, "/usr/share/applications/firefox.desktop");
    EXPECT_EQ(list[0].totalBytes(), 345u);
    EXPECT_EQ(list[0].locations.size(), 3u);
}

TEST(AppStorageList, TrashedPlacesGoAndEmptiedAppsWithThem) {
    const std::vector<AppDiskUsage> list{app("A", std::nullopt, {at("/a1", 5), at("/a2", 9)}),
                                         app("B", std::nullopt, {at("/b", 50)}),
                                         app("C", std::nullopt, {at("/c", 1)})};
    // A keeps /a1 with its 5 bytes, while B loses its one place and goes.
    const auto after = AppStorageList::withoutTrashed(list, {"/a2", "/b"});
    EXPECT_EQ(names(after), (std::vector<std::string>{"A", "C"}));  // not re-sorted
    EXPECT_EQ(after[0].locations.size(), 1u);
    // A path that no app holds leaves the list equal to what it was.
    EXPECT_EQ(AppStorageList::withoutTrashed(list, {"/nowhere"}), list);
}
