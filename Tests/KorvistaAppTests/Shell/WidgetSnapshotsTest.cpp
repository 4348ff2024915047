/*
 * Renders the widget pictures from one delivered set of readings into an empty folder, then checks
 * each file found there by its name and pixel size. The tray gallery is drawn afterwards from the
 * same monitor's reader and checked by its proportions.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>

#include "App/AppFixture.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Shell/WidgetSnapshots.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

TEST(WidgetSnapshots, WritesEveryWidgetImageAtTwiceItsFramedSizeAndTheTrayGallery) {
    test::AppFixture app;
    SystemSnapshot s;
    s.cpu.user = 30;
    // The ull suffix keeps the shift in 64 bits, as 16 << 30 does not fit an int. The readings
    // give 4 GiB of 16, a quarter.
    s.memory.total = 16ull << 30;
    s.memory.app = 4ull << 30;
    app.deliver(s);
    const fs::path folder = app.folder / "shots";
    fs::create_directories(folder);
    WidgetPublisher publisher(std::nullopt);
    WidgetSnapshots::render(folder.string(), app.monitor->reader(), publisher);

    // Pixels at twice the framed size: small is 210 × 210 points, medium 404 × 210 and large 404 ×
    // 422.
    const std::pair<QString, QSize> kinds[] = {
        {"small", {420, 420}}, {"medium", {808, 420}}, {"large", {808, 844}}};
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        const QImage image(QString::fromStdString(entry.path().string()));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        bool matched = false;
        for (const auto& [kind, size] : kinds)
            if (name.startsWith("widget-" + kind)) {
                EXPECT_EQ(image.size(), size) << name.toStdString();
                matched = true;
            }
        // A file of no known kind fails too, so a stray picture can't slip into the count.
        EXPECT_TRUE(matched) << name.toStdString();
        ++files;
    }
    EXPECT_EQ(files, 22);
    for (const char* name : {"widget-small-battery-dark.png", "widget-small-cpu-vibrant.png",
                             "widget-large-vibrant.png", "widget-small-empty.png", "widget-medium-stale.png"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;

    // The gallery: twelve rows of 18-point items 6 points apart, padded by 12, at twice the size.
    const fs::path gallery = folder / "widgets-dark.png";
    // Drawn only after the count, as it goes into the same folder: "widgets-dark.png" starts with
    // none of the three prefixes and would be a 23rd file.
    SnapshotRunner::snapshotWidgetGallery(true, gallery.string(), app.monitor->reader(),
                                          app.services->pipeline());
    const QImage image(QString::fromStdString(gallery.string()));
    ASSERT_FALSE(image.isNull());
    // 216 for the rows, 66 for the gaps and 24 for the padding make 306 points, so at least 612
    // pixels.
    EXPECT_GE(image.height(), 2 * (12 * 18 + 11 * 6 + 24));
    EXPECT_GT(image.width(), image.height());
}

}  // namespace
}  // namespace korvista
