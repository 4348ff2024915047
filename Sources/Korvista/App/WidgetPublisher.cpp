#include "Korvista/App/WidgetPublisher.hpp"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <filesystem>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Model/WidgetSnapshotFile.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

WidgetPublisher::WidgetPublisher(std::optional<std::filesystem::path> fileURL, WidgetCheck check)
    : fileURL_(std::move(fileURL)), check_(std::move(check)), uid_(platform::ownUserId()) {
    pool_.setMaxThreadCount(1);  // writes stay in order
}

WidgetPublisher::~WidgetPublisher() {
    pool_.waitForDone();
}

void WidgetPublisher::attach(Monitor& monitor) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (!fileURL_) return;
    QPointer<WidgetPublisher> weak(this);
    QPointer<Monitor> source(&monitor);
    pace_ = [source] { return source ? source->control().interval() : 0.0; };
    monitor.reader().addObserver([weak](const SystemSnapshot& snapshot) {
        if (weak) weak->handle(snapshot);
    });
}

void WidgetPublisher::checkWidgets() {
    if (!check_) return;
    QPointer<WidgetPublisher> weak(this);
    check_([weak](bool found) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, found] {
                if (weak) weak->schedule_.widgetsFound(found);
            },
            Qt::QueuedConnection);
    });
}

void WidgetPublisher::handle(const SystemSnapshot& snapshot) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (!fileURL_) return;
    // The tick that follows the start or a change of pace comes a fraction of a second after the one before
    // it, and its rates, counted over so short a time, read low: the widgets get it from a full interval.
    if (pace_ && snapshot.interval < pace_() / 2) return;
    // The widget program shows among the processes as soon as it starts: its widgets get the file at once,
    // not at the next check, which may be minutes away.
    if (schedule_.hasWidgets != true && widgetProgramIn(snapshot, uid_)) schedule_.widgetsFound(true);
    const auto decision = schedule_.decide(snapshot.date);
    if (decision.checkWidgets) {
        // The sampled processes are the whole process table: they answer without another walk of /proc.
        if (check_)
            checkWidgets();
        else
            schedule_.widgetsFound(widgetProgramIn(snapshot, uid_));
    }
    if (!decision.write) return;
    WidgetSnapshot built = makeWidgetSnapshot(snapshot, [this](const AppGroup& g) { return iconPNG(g); });
    const std::filesystem::path file = *fileURL_;
    QPointer<WidgetPublisher> weak(this);
    pool_.start([built = std::move(built), file, weak] {
        bool ok = true;
        try {
            WidgetSnapshotFile::write(built, file);
        } catch (const std::exception& error) {
            ok = false;
            platform::log::warning(std::string("Widget snapshot not written: ") + error.what());
        }
        // The widget program reads the file on its own timer; there is no reload to ask for.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ok] {
                if (weak) emit weak->written(ok);
            },
            Qt::QueuedConnection);
    });
}

void WidgetPublisher::waitForWritesForTests() {
    pool_.waitForDone();
}

std::optional<std::vector<std::uint8_t>> WidgetPublisher::iconPNG(const AppGroup& group) {
    if (!group.bundlePath) return std::nullopt;
    if (const auto cached = icons_.find(group.id); cached != icons_.end()) return cached->second;
    if (!iconSource_) return std::nullopt;
    const QImage image = iconSource_(group);
    if (image.isNull()) return std::nullopt;
    QImage bitmap(64, 64, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    bitmap.setDevicePixelRatio(2);  // 32 × 32 points at double resolution
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 32, 32), image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::optional<std::vector<std::uint8_t>> png;
    if (bitmap.save(&buffer, "PNG")) png = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    icons_[group.id] = png;
    return png;
}

}  // namespace korvista
