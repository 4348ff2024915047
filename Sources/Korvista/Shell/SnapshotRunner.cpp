#include "Korvista/Shell/SnapshotRunner.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/AppSignals.hpp"
#include "Korvista/Models/SnapshotRunnerRules.hpp"
#include "Korvista/Views/ViewStyle.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {

namespace Rules = SnapshotRunnerRules;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

int milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    // Beyond a day a wait means nothing here; it also keeps the timer's integer in range.
    return static_cast<int>(std::lround(std::min(seconds, 86400.0) * 1000));
}

QWidget* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Korvista") ||
            w->objectName().contains(QStringLiteral("main")))
            return w;
    return nullptr;
}

// One run, from warm-up to the quit request. Each wait hands the main thread back to the application, so
// samples arrive and pages redraw in between.
class Run final : public QObject {
public:
    Run(AppServices& services, AppSignals& appSignals,
        std::vector<std::function<void(const std::string&)>> steps, std::string folder,
        std::vector<std::string> pages, double warmup)
        : services_(services),
          signals_(appSignals),
          steps_(std::move(steps)),
          folder_(std::move(folder)),
          pages_(std::move(pages)),
          warmup_(warmup) {}

    void start() {
        after(warmup_, [this] { record(); });
    }

private:
    void after(double seconds, std::function<void()> next) {
        QTimer::singleShot(milliseconds(seconds), this, std::move(next));
    }

    void record() {
        const auto seconds = Rules::seconds(variable("KORVISTA_RECORD_SECONDS"), NAN);
        if (std::isnan(seconds)) {
            prepare();
            return;
        }
        services_.startRecording("Snapshot test");
        after(seconds, [this] {
            services_.stopRecording();
            prepare();
        });
    }

    void prepare() {
        if (!Rules::usableFolder(folder_)) {
            // An empty folder would put every file at the root of the file system.
            platform::log::warning("snapshot: KORVISTA_SNAPSHOTS is empty; nothing is written");
            finish();
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isWindow()) continue;
            const QString id = w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName();
            platform::log::info(
                fmt::format("snapshot window: title={} id={} class={} visible={} size={{{}, {}}}",
                            w->windowTitle().toStdString(), id.toStdString(), w->metaObject()->className(),
                            w->isVisible() ? 1 : 0, w->frameGeometry().width(), w->frameGeometry().height()));
        }
        if (const auto size = Rules::windowSize(variable("KORVISTA_WINDOW_SIZE"))) {
            if (QWidget* window = mainWindow()) {
                window->resize(static_cast<int>(size->first), static_cast<int>(size->second));
                after(1, [this] { capture(0); });
                return;
            }
        }
        capture(0);
    }

    void capture(std::size_t index) {
        if (index >= pages_.size()) {
            for (const auto& step : steps_) step(folder_);
            finish();
            return;
        }
        const std::string key = pages_[index];
        const auto path = Rules::pagePath(folder_, key);
        if (!path) {
            platform::log::warning("snapshot: page key " + key + " would leave the output folder; skipped");
            capture(index + 1);
            return;
        }
        emit signals_.selectPage(QString::fromStdString(key));
        after(Rules::seconds(variable("KORVISTA_PAGE_WAIT"), 2), [this, index, file = *path] {
            if (QWidget* window = mainWindow()) SnapshotRunner::save(window, file);
            capture(index + 1);
        });
    }

    void finish() {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    }

    AppServices& services_;
    AppSignals& signals_;
    std::vector<std::function<void(const std::string&)>> steps_;
    std::string folder_;
    std::vector<std::string> pages_;
    double warmup_;
};

}  // namespace

bool SnapshotRunner::isActive() {
    return std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
}

SnapshotRunner::SnapshotRunner(AppServices& services, AppSignals& appSignals)
    : services_(services), signals_(appSignals) {}

SnapshotRunner::~SnapshotRunner() = default;

void SnapshotRunner::addStep(std::function<void(const std::string&)> step) {
    steps_.push_back(std::move(step));
}

void SnapshotRunner::runIfRequested() {
    const auto folder = variable("KORVISTA_SNAPSHOTS");
    if (!folder) return;
    if (const auto dark = Rules::dark(variable("KORVISTA_APPEARANCE"))) ViewPalette::apply(*dark);
    const auto pages = Rules::pages(variable("KORVISTA_PAGES"));
    // The storage page shows the per-app list: its scan starts now and runs while the run warms up.
    if (std::find(pages.begin(), pages.end(), "storage") != pages.end()) services_.scanStorage();
    if (std::find(pages.begin(), pages.end(), "startup") != pages.end()) services_.scanStartupItems();
    auto* run =
        new Run(services_, signals_, steps_, *folder, pages, Rules::seconds(variable("KORVISTA_WARMUP"), 12));
    run_.reset(run);
    run->start();
}

void SnapshotRunner::save(QWidget* view, const std::string& path) {
    if (view == nullptr) return;
    const QSize size = view->size();
    if (size.width() <= 0 || size.height() <= 0) return;
    QImage image(size.width() * 2, size.height() * 2, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    image.save(QString::fromStdString(path), "PNG");
}

}  // namespace korvista
