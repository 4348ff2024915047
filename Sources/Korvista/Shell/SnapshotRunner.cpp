#include "Korvista/Shell/SnapshotRunner.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Korvista/App/AppServices.hpp"
#include "Korvista/Models/Settings/SettingsWindowRules.hpp"
#include "Korvista/Models/Window/SnapshotRunnerRules.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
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
    Run(AppServices& services, PageRequest& pageRequest, SnapshotRunner::Renders renders, std::string folder,
        std::vector<std::string> pages, double warmup)
        : services_(services),
          pageRequest_(pageRequest),
          renders_(std::move(renders)),
          folder_(std::move(folder)),
          pages_(std::move(pages)),
          warmup_(warmup) {}

    void start() {
        after(warmup_, [this] { record(); });
    }

private:
    void after(double seconds, std::function<void()> next) {
        QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, this, std::move(next));
    }

    void record() {
        const auto seconds = Rules::seconds(variable("KORVISTA_RECORD_SECONDS"), NAN);
        if (std::isnan(seconds)) {
            prepare();
            return;
        }
        services_.pipeline().startRecording("Snapshot test");
        after(seconds, [this] {
            services_.pipeline().stopRecording();
            prepare();
        });
    }

    void prepare() {
        // An empty folder is the root's: every path is "/" and the file's name.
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
        // In every run, the film's too.
        if (renders_.logStatusItems) renders_.logStatusItems();
        if (const auto size = Rules::windowSize(variable("KORVISTA_WINDOW_SIZE"))) {
            if (QWidget* window = mainWindow()) {
                // Put back at the very end.
                resized_ = window;
                frame_ = window->geometry();
                window->resize(static_cast<int>(size->first), static_cast<int>(size->second));
                after(1, [this] { captureOrFilm(); });
                return;
            }
        }
        captureOrFilm();
    }

    void captureOrFilm() {
        if (!variable("KORVISTA_FILM")) {
            capture(0);
            return;
        }
        SnapshotRunner::FilmEnvironment env;
        env.showGPUPage = [this] {
            pageRequest_.set(std::string("metric:gpu"));
            if (QWidget* window = mainWindow()) {
                window->show();
                window->raise();
                window->activateWindow();
            }
        };
        env.mainWindow = &mainWindow;
        env.finderRunning = [this] {
            return std::holds_alternative<GPUCauseFinder::Running>(
                services_.diagnosis().gpuCauseFinder().state());
        };
        env.startFinder = [this] { services_.diagnosis().gpuCauseFinder().start(); };
        env.clock = &Clock::system();
        env.after = [this](double seconds, std::function<void()> next) { after(seconds, std::move(next)); };
        env.lead = variable("KORVISTA_FILM_LEAD");
        SnapshotRunner::film(folder_, std::move(env), [this] { finish(); });
    }

    void capture(std::size_t index) {
        if (index >= pages_.size()) {
            SnapshotRunner::render(renders_, folder_);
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
        pageRequest_.set(key);
        after(Rules::seconds(variable("KORVISTA_PAGE_WAIT"), 2), [this, index, file = *path] {
            if (QWidget* window = mainWindow()) SnapshotRunner::save(window, file);
            capture(index + 1);
        });
    }

    void finish() {
        QTimer::singleShot(0, QCoreApplication::instance(), [window = resized_, frame = frame_] {
            // The window's frame goes back to what it was before the run resized it. Here just before the
            // quit request rather than after it: quitting closes every window at once.
            if (window) window->setGeometry(frame);
            QCoreApplication::quit();
        });
    }

    AppServices& services_;
    PageRequest& pageRequest_;
    SnapshotRunner::Renders renders_;
    std::string folder_;
    std::vector<std::string> pages_;
    double warmup_;
    QPointer<QWidget> resized_;  // the main window KORVISTA_WINDOW_SIZE resized
    QRect frame_;                // its frame before
};

// Each settings pane in a new settings window at a fixed 640 × 620 points, drawn offscreen; the stored pane
// is borrowed and put back.
void renderSettings(const SnapshotRunner::Renders& renders, const std::string& folder) {
    Defaults& defaults = *renders.defaults;
    const std::string key(SettingsWindowRules::tabKey);
    const auto stored = defaults.getString(key);
    for (const auto& pane : SettingsWindowRules::panes) {
        defaults.setString(key, std::string(pane.tag));
        const std::unique_ptr<QWidget> window = renders.settingsWindow();
        if (!window) continue;
        // Laid out as if shown, without ever reaching the screen.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(640, 620);
        window->show();
        // Every posted event, not only the layouts: a scroll area hides a scroll bar it no longer needs in an
        // event of its own, and the picture would otherwise keep a bar the shown window never has.
        QCoreApplication::sendPostedEvents();
        SnapshotRunner::save(window.get(), Rules::settingsPanePath(folder, pane.tag));
        window->hide();
    }
    defaults.setString(key, Rules::restoredSettingsTab(stored));
}

// One film, from the first frame to the last; it lives as long as a wait of its own is pending.
class FilmRun final : public std::enable_shared_from_this<FilmRun> {
public:
    FilmRun(std::string folder, SnapshotRunner::FilmEnvironment env, QWidget* window,
            std::function<void()> done)
        : folder_(std::move(folder)),
          env_(std::move(env)),
          window_(window),
          done_(std::move(done)),
          film_(Rules::filmLead(env_.lead), env_.clock->now()) {}

    void next() {
        const auto step = film_.next(env_.clock->now(), env_.finderRunning());
        if (step.log) platform::log::info(*step.log);
        if (step.startFinder) env_.startFinder();
        // A window gone since gives no file; the number is spent all the same.
        if (step.frame) SnapshotRunner::save(window_.data(), Rules::framePath(folder_, *step.frame));
        if (step.done) {
            done_();
            return;
        }
        env_.after(step.wait, [self = shared_from_this()] { self->next(); });
    }

private:
    std::string folder_;
    SnapshotRunner::FilmEnvironment env_;
    QPointer<QWidget> window_;
    std::function<void()> done_;
    Rules::Film film_;
};

}  // namespace

void SnapshotRunner::render(const Renders& renders, const std::string& folder) {
    if (renders.panelTabs) renders.panelTabs(folder);
    if (renders.widgetGallery)
        for (const bool dark : {false, true}) renders.widgetGallery(dark, Rules::galleryPath(folder, dark));
    if (renders.settingsWindow && renders.defaults != nullptr) renderSettings(renders, folder);
    if (renders.shareCard) {
        for (const bool dark : {false, true}) {
            const QByteArray png = renders.shareCard(dark);
            if (png.isEmpty()) continue;
            QFile file(QString::fromStdString(Rules::shareCardPath(folder, dark)));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(png);
        }
    }
    if (renders.notch) renders.notch(folder);
    if (renders.otherMacs) renders.otherMacs(folder);
    if (renders.widgetImages) renders.widgetImages(folder);
}

void SnapshotRunner::film(const std::string& folder, FilmEnvironment env, std::function<void()> done) {
    env.showGPUPage();
    auto after = env.after;
    after(2, [folder, env = std::move(env), done = std::move(done)]() mutable {
        QWidget* window = env.mainWindow();
        if (window == nullptr) {
            done();
            return;
        }
        std::make_shared<FilmRun>(folder, std::move(env), window, std::move(done))->next();
    });
}

bool SnapshotRunner::isActive() {
    return std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
}

SnapshotRunner::SnapshotRunner(AppServices& services, PageRequest& pageRequest)
    : services_(services), pageRequest_(pageRequest) {}

SnapshotRunner::~SnapshotRunner() = default;

void SnapshotRunner::setRenders(Renders renders) {
    renders_ = std::move(renders);
}

void SnapshotRunner::runIfRequested() {
    const auto folder = variable("KORVISTA_SNAPSHOTS");
    if (!folder) return;
    if (const auto dark = Rules::dark(variable("KORVISTA_APPEARANCE"))) ViewPalette::apply(*dark);
    const auto pages = Rules::pages(variable("KORVISTA_PAGES"));
    // The storage page shows the per-app list: its scan starts now and runs while the run warms up.
    if (std::find(pages.begin(), pages.end(), "storage") != pages.end()) services_.storage().scanStorage();
    // The diagnosis page lists startup items too.
    if (std::find(pages.begin(), pages.end(), "startup") != pages.end() ||
        std::find(pages.begin(), pages.end(), "diagnosis") != pages.end())
        services_.startupItems().scanUnlessKnown();
    auto* run = new Run(services_, pageRequest_, renders_, *folder, pages,
                        Rules::seconds(variable("KORVISTA_WARMUP"), 12));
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
