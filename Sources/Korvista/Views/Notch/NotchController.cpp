/*
 * Connects the notch logic in NotchControl to Qt, and builds the settings section for it. The
 * constructor packs clock, timers, pointer, screens and panel operations into an environment of
 * callbacks, and the control acts on the desktop through these. start() then feeds it: screen
 * changes call refresh(), and each monitor snapshot goes to observe() with the triggers collected
 * from the pipeline and diagnosis services. Timers and connections belong to context_, so their
 * lifetime ends with that object. The settings section writes its switches to the defaults, which
 * the control reads back through its flag callback.
 */
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <map>

#include "Korvista/App/DiagnosisServices.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/Views/Notch/NotchViews.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "WidgetUI/WidgetStyle.hpp"

namespace korvista {

namespace {

// Qt's screen coordinates grow downwards; the notch rules' grow upwards. Negating y maps one onto the other.
NotchRect fromQt(const QRect& r) {
    // The flipped rectangle's y is its lower edge. A 1920 by 1080 screen at 0, 0 becomes y = -1080
    // with height 1080, so its top edge lies at 0; toQt() turns that back into y = 0.
    return {double(r.x()), -double(r.y() + r.height()), double(r.width()), double(r.height())};
}

QRect toQt(const NotchRect& r) {
    return QRect(int(std::lround(r.x)), int(std::lround(-(r.y + r.height))), int(std::lround(r.width)),
                 int(std::lround(r.height)));
}

}  // namespace

// Reads the current screens at each call and keeps nothing, so a display change shows up at the
// next call.
std::vector<NotchScreen> NotchController::screens() {
    std::vector<NotchScreen> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        NotchScreen s;
        s.frame = fromQt(screen->geometry());
        // No inset and no areas beside a notch: Linux reports neither.
        out.push_back(s);
    }
    return out;
}

bool NotchController::notchExists() {
    return NotchGeometry::find(screens()).has_value();
}

NotchController::NotchController(const MonitorReader& monitor, PipelineServices& pipeline,
                                 DiagnosisServices& diagnosis, Defaults& defaults,
                                 std::function<void(const std::string& page)> openMain)
    : monitor_(monitor),
      pipeline_(pipeline),
      diagnosis_(diagnosis),
      defaults_(defaults),
      openMain_(std::move(openMain)),
      screens_(&NotchController::screens),
      context_(std::make_unique<QObject>()) {
    // Shared by the after and cancel callbacks, which are moved into the control and outlive this
    // constructor. An entry exists only while its timer is pending.
    auto timers = std::make_shared<std::map<NotchControl::Token, QTimer*>>();
    auto next = std::make_shared<NotchControl::Token>(0);
    QObject* owner = context_.get();
    NotchControl::Environment env;
    // Seconds since the first call. The steady clock does not jump when the system time is
    // changed, so differences between two readings stay valid.
    env.now = [] {
        static const auto start = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    env.after = [timers, next, owner](double seconds, std::function<void()> work) {
        // Tokens start at 1 and are not reused, so cancelling an old one cannot hit a newer timer.
        const auto token = ++*next;
        auto* timer = new QTimer(owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, owner, [timers, token, timer, work = std::move(work)] {
            // The entry goes before the work runs, so work that cancels its own token finds
            // nothing and work that schedules again gets a separate entry.
            timers->erase(token);
            // Deletion is deferred because this code runs inside the timer's own timeout signal.
            timer->deleteLater();
            work();
        });
        (*timers)[token] = timer;
        // Rounds to whole milliseconds: 0.25 seconds becomes 250.
        timer->start(static_cast<int>(std::lround(seconds * 1000)));
        return token;
    };
    env.cancel = [timers](NotchControl::Token token) {
        // An unknown token, such as one whose timer has already fired, is ignored.
        if (auto it = timers->find(token); it != timers->end()) {
            it->second->stop();
            it->second->deleteLater();
            timers->erase(it);
        }
    };
    env.flag = [this](const std::string& key) { return SettingsCatalogue::flag(defaults_, key); };
    env.screens = [this] { return screens_(); };
    env.pointer = [] {
        const QPoint p = QCursor::pos();
        // The extra -1 accounts for the pixel's height after the flip. The top row, y = 0, becomes
        // -1 and the bottom row of a 1080 screen, y = 1079, becomes -1080, so both fall within a
        // frame that spans -1080 to 0.
        return NotchPoint{double(p.x()), -double(p.y()) - 1};
    };
    env.buttonsPressed = [] { return QGuiApplication::mouseButtons() != Qt::NoButton; };
    env.finderRunning = [this] {
        return std::holds_alternative<GPUCauseFinder::Running>(diagnosis_.gpuCauseFinder().state());
    };
    // Uses control_, which is null until the constructor's last line, so the control must not ask
    // for a panel while it is being constructed.
    env.makePanel = [this] {
        root_ = new NotchRootView(control_->model(), monitor_,
                                  [this](const std::string& page) { control_->open(page); });
        panel_ = new NotchPanel(root_);
        panel_->onHover = [this](bool inside) { control_->hoverChanged(inside); };
    };
    env.setFrame = [this](NotchRect frame) {
        if (panel_) panel_->setGeometry(toQt(frame));
    };
    env.setVisible = [this](bool visible) {
        // The control may report visibility when no panel exists, either before makePanel or after
        // the destructor has deleted it.
        if (!panel_) return;
        if (visible) {
            panel_->show();
            panel_->raise();
        } else {
            panel_->hide();
        }
    };
    env.modeChanged = [this](bool animated, bool expanding) {
        if (root_) root_->modeChanged(animated, expanding);
    };
    env.openMain = [this](const std::string& page) { openMain_(page); };
    control_ = std::make_unique<NotchControl>(std::move(env));
}

NotchController::~NotchController() {
    // The panel goes first and its pointer is cleared, so frame or visibility calls made while the
    // control shuts down do nothing.
    delete panel_;
    panel_ = nullptr;
    // The control cancels its pending timers as it goes, so it goes before the object that owns them.
    control_.reset();
}

// Takes effect at the control's next query, because its screens callback reads screens_ each time.
// The static notchExists() still looks at the real screens.
void NotchController::setScreenSourceForTests(std::function<std::vector<NotchScreen>()> source) {
    screens_ = std::move(source);
}

void NotchController::start(MonitorReader& monitor) {
    // A second call would connect the signals and add the observer twice.
    if (started_) return;
    started_ = true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        // Watches one screen for changes of size or position; used for the screens present now and
        // for those attached later.
        auto follow = [this](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, context_.get(), [this] { refresh(); });
        };
        for (QScreen* screen : QGuiApplication::screens()) follow(screen);
        QObject::connect(app, &QGuiApplication::screenAdded, context_.get(), [this, follow](QScreen* screen) {
            follow(screen);
            refresh();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, context_.get(), [this] {
            // The list still holds the screen while it is being removed.
            QTimer::singleShot(0, context_.get(), [this] { refresh(); });
        });
    }
    monitor.addObserver(
        [this](const SystemSnapshot& snapshot) { control_->observe(snapshot, triggerInput()); });
    // Evaluates the screens once now, since the connections above report only later changes.
    refresh();
    runDemoIfRequested();
}

void NotchController::refresh() {
    control_->refresh();
}

// Collects the state of the recording, the cause finder and the hangs afresh for each snapshot. It
// only reports what is so now; comparing it with earlier states is left to the control.
NotchTriggerInput NotchController::triggerInput() const {
    NotchTriggerInput in;
    if (const auto& recording = pipeline_.recording())
        in.recording = NotchTriggerInput::Recording{recording->id, recording->started};
    const auto& state = diagnosis_.gpuCauseFinder().state();
    in.finderRunning = std::holds_alternative<GPUCauseFinder::Running>(state);
    if (const auto* done = std::get_if<GPUCauseFinder::Done>(&state)) {
        // Takes the first measurable cause in the analysis order. If none is measurable the result
        // stays empty, just as it does while the finder has not finished.
        std::optional<std::string> cause;
        for (const auto& c : done->analysis.causes) {
            if (c.isMeasurable) {
                cause = c.name;
                break;
            }
        }
        in.finderResult = cause;
    }
    in.hangsEnabled = Performance::flag(defaults_, Performance::hangs);
    for (const auto& [pid, hang] : diagnosis_.hangs().current())
        in.hangs.push_back({hang.id, hang.bundleID, hang.name});
    return in;
}

// Runs only when the environment variable is set. The value "hint" posts sample hints; any other
// value, even an empty one, opens the expanded view.
void NotchController::runDemoIfRequested() {
    const char* demo = std::getenv("KORVISTA_NOTCH_DEMO");
    if (demo == nullptr) return;
    const std::string value = demo;
    QTimer::singleShot(3000, context_.get(), [this, value] {
        // Checked after the three seconds rather than at the start, so the panel has had time to
        // appear.
        if (panel_ == nullptr || !control_->panelVisible()) {
            qInfo("notch demo: no notch panel (no notch, or turned off)");
            return;
        }
        if (value != "hint") {
            control_->show(NotchMode::expanded());
            return;
        }
        // Posts six hints, 0, 8, 16, 24, 32 and 40 seconds after this point. Each takes its
        // snapshot when it is due, so the values are current.
        for (int i = 0; i < 6; ++i) {
            QTimer::singleShot(i * 8000, context_.get(), [this] {
                control_->post(NotchTriggers::sampleHint(monitor_.snapshot()), true, 4);
            });
        }
    });
}

// Paints the expanded view and a sample hint into PNG files without needing a panel on screen. The
// folder must exist, as saving does not create it.
void NotchController::renderSnapshots(const std::string& folder, const MonitorReader& monitor) {
    const auto geometry = NotchGeometry::find(screens());
    // On a machine without a notch a size of 185 by 32 stands in, so the images can still be made.
    const NotchSize notch =
        geometry ? NotchSize{geometry->notch.width, geometry->notch.height} : NotchSize{185, 32};
    const std::pair<const char*, NotchMode> images[] = {
        {"notch-hover", NotchMode::expanded()},
        {"notch-hint", NotchMode::showing(NotchTriggers::sampleHint(monitor.snapshot()))},
    };
    for (const auto& [name, mode] : images) {
        const NotchModel model(notch, mode);
        const NotchSize largest = model.largest();
        const int width = int(largest.width) + 120;
        const int height = int(largest.height) + 40;
        // Twice the pixels with a pixel ratio of 2, so the drawing below uses logical units. A
        // largest size of 400 by 200 gives a picture of 520 by 240 units, stored as 1040 by 480
        // pixels.
        QImage image(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        {
            // A menu bar over a desktop, and the panel hanging from its middle.
            QPainter p(&image);
            p.fillRect(QRectF(0, 0, width, notch.height), QColor::fromRgbF(0.86, 0.86, 0.86));
            QLinearGradient desktop(0, notch.height, 0, height);
            desktop.setColorAt(0, QColor::fromRgbF(0.32, 0.42, 0.56));
            desktop.setColorAt(1, QColor::fromRgbF(0.20, 0.25, 0.35));
            p.fillRect(QRectF(0, notch.height, width, height - notch.height), desktop);
            NotchRootView root(model, monitor, {});
            root.resize(int(largest.width), int(largest.height));
            // Centres the view at the top edge: in a width of 520, a view 400 wide starts at x =
            // 60. DrawChildren alone leaves out the widget's window background, so the painted
            // desktop shows around the panel.
            root.render(&p, QPoint((width - int(largest.width)) / 2, 0), QRegion(), QWidget::DrawChildren);
        }
        // Placed after the inner block because the painter has to be finished before the image is
        // saved.
        image.save(QString::fromStdString(folder + "/" + name + ".png"), "PNG");
    }
}

NotchSettingsSection::NotchSettingsSection(Defaults& defaults, std::function<void()> refresh,
                                           std::function<bool()> hasNotch, QWidget* parent)
    : QWidget(parent), defaults_(defaults), refresh_(std::move(refresh)), hasNotch_(std::move(hasNotch)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto* title = new QLabel(QStringLiteral("Notch"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    rebuild();
    // A lid closed or a display attached changes the answer.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, [this] { rebuild(); });
        // Waits one turn of the event loop, as the screen is still listed while the signal is
        // being sent.
        connect(app, &QGuiApplication::screenRemoved, this,
                [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    }
}

void NotchSettingsSection::rebuild() {
    const bool notch = hasNotch_();
    // Keeps the existing widgets when the answer is unchanged, so an extra display does not
    // recreate the switches. The null check lets the first call through whatever the answer is.
    if (body_ != nullptr && notch == shownNotch_) return;
    shownNotch_ = notch;
    // Deleting the old body also takes it out of the outer layout, along with its switches and
    // their connections. On the first call the pointer is null and nothing happens.
    delete body_;
    body_ = new QWidget;
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(body_);
    // Without a notch only the note is shown. The stored settings are not touched and reappear
    // when a notch is found.
    if (!notch) {
        auto* note = new QLabel(QString::fromUtf8(noNotchNote));
        note->setObjectName(QStringLiteral("noNotchNote"));
        note->setForegroundRole(QPalette::PlaceholderText);
        note->setWordWrap(true);
        layout->addWidget(note);
        return;
    }
    auto* switches = new QHBoxLayout;
    switches->setSpacing(24);
    auto* use = new QCheckBox(QStringLiteral("Use the notch"));
    auto* hover = new QCheckBox(QStringLiteral("Show live values on hover"));
    // Initial states are set before the toggled signals are connected, so showing the section does
    // not write to the defaults.
    use->setChecked(SettingsCatalogue::flag(defaults_, "notch.enabled"));
    hover->setChecked(SettingsCatalogue::flag(defaults_, "notch.hoverValues"));
    switches->addWidget(use);
    switches->addWidget(hover);
    switches->addStretch();
    layout->addLayout(switches);

    auto* hintsRow = new QWidget;
    auto* row = new QHBoxLayout(hintsRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* label = new QLabel(QStringLiteral("Hints:"));
    label->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(label, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    int index = 0;
    for (auto kind : kNotchHintKinds) {
        auto* toggle = new QCheckBox(QString::fromUtf8(title(kind).data(), qsizetype(title(kind).size())));
        const std::string key = hintSettingKey(kind);
        toggle->setChecked(SettingsCatalogue::flag(defaults_, key));
        connect(toggle, &QCheckBox::toggled, this, [this, key](bool on) { defaults_.setBool(key, on); });
        // Fills three columns row by row: index 4 lands in row 1, column 1.
        grid->addWidget(toggle, index / 3, index % 3);
        ++index;
    }
    row->addLayout(grid);
    row->addStretch();
    layout->addWidget(hintsRow);

    // Switched off, the others grey out and keep their values.
    auto enable = [hover, hintsRow](bool on) {
        hover->setEnabled(on);
        hintsRow->setEnabled(on);
    };
    // Called once by hand, because no toggled signal is connected yet to bring the others in line
    // with the stored value.
    enable(use->isChecked());
    connect(use, &QCheckBox::toggled, this, [this, enable](bool on) {
        // Stored before refresh_ runs, so that whatever it triggers reads the new value.
        defaults_.setBool("notch.enabled", on);
        enable(on);
        if (refresh_) refresh_();
    });
    // Only stores the value and does not call refresh_, unlike the main switch.
    connect(hover, &QCheckBox::toggled, this,
            [this](bool on) { defaults_.setBool("notch.hoverValues", on); });
}

}  // namespace korvista
