#include "Korvista/MenuBar/MenuBarPanel.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace Rules = MenuBarPanelRules;
namespace Settings = MenuBarPanelSettings;

// Every surface but the main window keeps the standard text size.
QFont styleFont(St style, std::optional<W> weight = std::nullopt, bool monospacedDigit = false) {
    AppFont f;
    f.style = style;
    f.weight = weight;
    f.monospacedDigit = monospacedDigit;
    return ViewFonts::font(f, 1.0);
}

QFont sizeFont(double points, std::optional<W> weight = std::nullopt) {
    AppFont f;
    f.style = std::nullopt;
    f.size = points;
    f.weight = weight;
    return ViewFonts::font(f, 1.0);
}

QLabel* plainLabel(const std::string& value, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(value));
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

void setText(QLabel* label, const std::string& value) {
    const QString t = QString::fromStdString(value);
    if (label->text() != t) label->setText(t);
}

QFrame* divider(const ViewPalette& look, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, look.separator);
    line->setPalette(p);
    return line;
}

// A large figure with its unit set smaller, in the panel's own look.
class Figure final : public QWidget {
public:
    Figure(std::string value, double size, const ViewPalette& look, QWidget* parent)
        : QWidget(parent), size_(size), look_(look) {
        setText(std::move(value));
    }
    void setText(std::string value) {
        if (value == value_) return;
        value_ = std::move(value);
        updateGeometry();
        update();
    }
    const std::string& value() const { return value_; }
    QSize sizeHint() const override {
        const auto parts = CardRules::bigNumberParts(value_);
        const QFontMetrics nm(number());
        const QFontMetrics um(unit());
        int w = nm.horizontalAdvance(QString::fromStdString(parts.value));
        if (!parts.unit.empty()) w += 3 + um.horizontalAdvance(QString::fromStdString(parts.unit));
        return {w + 1, nm.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const auto parts = CardRules::bigNumberParts(value_);
        QFont numberFont = number();
        QFont unitFont = unit();
        const QSize natural = sizeHint();
        if (natural.width() > width() && natural.width() > 0) {
            // Shrinks to fit a narrow column, down to 60 %.
            const double f = std::max(0.6, static_cast<double>(width()) / natural.width());
            numberFont.setPixelSize(std::max(1, static_cast<int>(numberFont.pixelSize() * f)));
            unitFont.setPixelSize(std::max(1, static_cast<int>(unitFont.pixelSize() * f)));
        }
        const QFontMetrics nm(numberFont);
        const int baseline =
            (height() - QFontMetrics(number()).height()) / 2 + QFontMetrics(number()).ascent();
        p.setFont(numberFont);
        p.setPen(look_.text);
        const QString n = QString::fromStdString(parts.value);
        p.drawText(QPointF(0, baseline), n);
        if (!parts.unit.empty()) {
            p.setFont(unitFont);
            p.setPen(look_.named(NamedColor::secondary));
            p.drawText(QPointF(nm.horizontalAdvance(n) + 3, baseline), QString::fromStdString(parts.unit));
        }
    }

private:
    QFont number() const { return sizeFont(size_, W::semibold); }
    QFont unit() const { return sizeFont(size_ * 0.5, W::medium); }
    std::string value_;
    double size_;
    const ViewPalette& look_;
};

// A label at the left and its value at the right.
class Line final : public QWidget {
public:
    Line(const Rules::StatLine& line, const ViewPalette& look, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        label_ = plainLabel(line.label, styleFont(St::callout), look.named(NamedColor::secondary), this);
        value_ = plainLabel(line.value, styleFont(St::callout, W::medium, true), look.text, this);
        row->addWidget(label_);
        row->addStretch(1);
        row->addWidget(value_);
    }
    void setLine(const Rules::StatLine& line) {
        setText(label_, line.label);
        setText(value_, line.value);
    }
    QString labelText() const { return label_->text(); }
    QString valueText() const { return value_->text(); }

private:
    QLabel* label_;
    QLabel* value_;
};

// The segmented row of tab symbols.
class TabRow final : public QWidget {
public:
    TabRow(std::vector<MenuBarPanelTab> tabs, MenuBarPanelTab selected, const ViewPalette& look,
           std::optional<QColor> tint, std::function<void(MenuBarPanelTab)> choose, QWidget* parent)
        : QWidget(parent),
          tabs_(std::move(tabs)),
          selected_(selected),
          look_(look),
          tint_(tint),
          choose_(std::move(choose)) {
        setFixedHeight(24);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(look_.named(NamedColor::quaternary));
        p.drawRoundedRect(all, 6, 6);
        const double w = all.width() / static_cast<double>(std::max<std::size_t>(tabs_.size(), 1));
        for (std::size_t i = 0; i < tabs_.size(); ++i) {
            const QRectF seg(all.x() + w * static_cast<double>(i), all.y(), w, all.height());
            const bool on = tabs_[i] == selected_;
            if (on) {
                p.setBrush(tint_ ? *tint_ : look_.card);
                p.drawRoundedRect(seg.adjusted(2, 2, -2, -2), 5, 5);
            }
            const QColor ink = on && tint_ ? QColor(Qt::white) : look_.text;
            const QPixmap icon = Symbols::pixmap(systemImage(tabs_[i]), 14, ink, devicePixelRatioF());
            p.drawPixmap(QPointF(seg.center().x() - 7, seg.center().y() - 7), icon);
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const auto i = indexAt(e->position().x());
        if (i && choose_) choose_(tabs_[*i]);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            if (const auto i = indexAt(help->pos().x()))
                QToolTip::showText(help->globalPos(), QString::fromStdString(title(tabs_[*i])), this);
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::optional<std::size_t> indexAt(double x) const {
        if (tabs_.empty() || width() <= 0) return std::nullopt;
        const auto i = static_cast<std::size_t>(std::clamp(x / width() * static_cast<double>(tabs_.size()),
                                                           0.0, static_cast<double>(tabs_.size() - 1)));
        return i;
    }
    std::vector<MenuBarPanelTab> tabs_;
    MenuBarPanelTab selected_;
    const ViewPalette& look_;
    std::optional<QColor> tint_;
    std::function<void(MenuBarPanelTab)> choose_;
};

// One overview tile: its title over its figure, on a rounded fill; a press selects its tab.
class TileButton final : public QAbstractButton {
public:
    TileButton(PanelTile tile, const ViewPalette& look, QWidget* parent)
        : QAbstractButton(parent), look_(look) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        title_ = plainLabel(title(tile), styleFont(St::caption), look.named(PanelTiles::color(tile)), this);
        title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        figure_ = new Figure("", 17, look, this);
        figure_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        figure_->setMinimumHeight(figure_->sizeHint().height());
        column->addWidget(title_);
        column->addWidget(figure_);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setValue(const std::string& value) { figure_->setText(value); }
    std::string value() const { return figure_->value(); }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = look_.named(NamedColor::quaternary);
        fill.setAlphaF(fill.alphaF() * 0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    const ViewPalette& look_;
    QLabel* title_;
    Figure* figure_;
};

// One row of the busiest list: icon, name, the quit button while the pointer is over it, and the figure.
class BusyRow final : public QWidget {
public:
    BusyRow(const ViewPalette& look, std::function<void(const AppGroup&, bool)> quit, QWidget* parent)
        : QWidget(parent), quit_(std::move(quit)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        icon_ = new QLabel(this);
        icon_->setFixedSize(18, 18);
        name_ = plainLabel("", styleFont(St::callout), look.text, this);
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        close_ = new QToolButton(this);
        close_->setAutoRaise(true);
        close_->setIcon(QIcon(Symbols::pixmap("xmark.circle.fill", 14, look.named(NamedColor::secondary))));
        close_->setIconSize(QSize(14, 14));
        close_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        close_->setVisible(false);
        connect(close_, &QToolButton::clicked, this, [this] {
            if (quit_) quit_(app_, false);
        });
        value_ = plainLabel("", styleFont(St::callout, std::nullopt, true), look.named(NamedColor::secondary),
                            this);
        row->addWidget(icon_);
        row->addWidget(name_, 1);
        row->addWidget(close_);
        row->addWidget(value_);
    }

    void setApp(const AppGroup& app, Metric metric, bool measured) {
        if (app.id != app_.id) {
            icon_->setPixmap(IconCache::icon(app).pixmap(18, 18));
            close_->setToolTip(QString::fromStdString(AppListRules::quitTooltip(app.name)).toHtmlEscaped());
        }
        app_ = app;
        setText(name_, app.name);
        setText(value_, valueText(metric, AppListRules::value(metric, app), measured));
        close_->setVisible(hovering_ && AppListRules::offersGroupQuit(app_));
    }
    const AppGroup& app() const { return app_; }
    bool hovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        close_->setVisible(AppListRules::offersGroupQuit(app_));
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        close_->setVisible(false);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        // The system group has no quit: there is no menu to offer then.
        if (!AppListRules::offersGroupQuit(app_)) return;
        QMenu menu(this);
        QAction* quit = menu.addAction(QString::fromStdString("Quit " + app_.name + "\u2026"));
        QAction* force = menu.addAction(QString::fromStdString("Force Quit " + app_.name + "\u2026"));
        const AppGroup app = app_;
        const auto act = quit_;
        QAction* chosen = menu.exec(e->globalPos());
        if (chosen == quit && act) act(app, false);
        if (chosen == force && act) act(app, true);
    }

private:
    std::function<void(const AppGroup&, bool)> quit_;
    AppGroup app_;
    bool hovering_ = false;
    QLabel* icon_;
    QLabel* name_;
    QToolButton* close_;
    QLabel* value_;
};

bool runAlert(QMessageBox::Icon icon, const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    QPushButton* first = nullptr;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(QString::fromStdString(buttons[i]),
                                       i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) first = b;
    }
    box.setDefaultButton(first);
    // The application comes to the front first, as the alert must be answered before anything else.
    box.setWindowModality(Qt::ApplicationModal);
    box.raise();
    box.activateWindow();
    box.exec();
    return box.clickedButton() == first;
}

}  // namespace

MenuBarPanel::Context MenuBarPanel::Context::live(
    MonitorReader& monitor, SamplingControl& sampling, PipelineServices& services, Defaults& defaults,
    AppSignals& appSignals, std::function<void(const std::optional<std::string>&)> openMain,
    std::function<void(const std::optional<std::string>&)> openSettings) {
    Context c;
    c.monitor = &monitor;
    c.sampling = &sampling;
    c.services = &services;
    c.defaults = &defaults;
    c.appSignals = &appSignals;
    c.now = [] { return Clock::system().now(); };
    c.confirm = [](const std::string& message, const std::string& informative, const std::string& action) {
        return askConfirmation(AppListRules::confirmation(message, informative, action));
    };
    c.inform = [](const std::string& message, const std::string& informative) {
        runAlert(QMessageBox::Information, message, informative, {"OK"});
    };
    // Signals only processes whose start time the scan recorded and that still have it.
    c.stopServer = [](const DevServer& server) { return ProjectScanner::stop(server); };
    c.quitApp = [](const AppGroup& app, bool force) { return ProcessActions::quit(app, force); };
    c.openMain = std::move(openMain);
    c.openSettings = std::move(openSettings);
    c.terminate = [] { QCoreApplication::quit(); };
    c.later = [](double seconds, std::function<void()> work) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(work));
    };
    return c;
}

MenuBarPanel::MenuBarPanel(Context context, std::optional<Tab> initialTab, std::function<void()> close,
                           QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)), initialTab_(initialTab), close_(std::move(close)) {
    setFixedWidth(static_cast<int>(Rules::width));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    if (ctx_.appSignals != nullptr)
        connect(ctx_.appSignals, &AppSignals::panelSettingsChanged, this, &MenuBarPanel::refresh);
    connect(ctx_.monitor, &MonitorReader::snapshotChanged, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->today, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->accessories, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->projects, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    refresh();
}

MenuBarPanel::~MenuBarPanel() = default;

std::vector<MenuBarPanel::Tab> MenuBarPanel::visibleTabs() const {
    return Settings::visibleTabs(Settings::hiddenTabs(*ctx_.defaults), hasBattery());
}

bool MenuBarPanel::hasBattery() const {
    return ctx_.monitor->snapshot().battery.has_value() || !ctx_.services->accessories().empty();
}

MenuBarPanel::Tab MenuBarPanel::tab() const {
    return Settings::storedTab(*ctx_.defaults);
}

void MenuBarPanel::selectTab(Tab tab) {
    ctx_.defaults->setString(Settings::tabKey, std::string(toString(tab)));
    refresh();
}

PanelTheme MenuBarPanel::theme() const {
    return Settings::theme(*ctx_.defaults);
}

std::optional<NamedColor> MenuBarPanel::accent() const {
    return korvista::accentColor(ctx_.defaults->getString(accentColorKey, "system"));
}

const ViewPalette& MenuBarPanel::look() const {
    if (Settings::forcesDark(theme())) return ViewPalette::darkPalette();
    return ViewPalette::current();
}

void MenuBarPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ctx_.sampling->setPanelVisible(true);
    const auto visible = visibleTabs();
    const Tab opening = Settings::openingTab(tab(), initialTab_, visible);
    if (opening != tab()) ctx_.defaults->setString(Settings::tabKey, std::string(toString(opening)));
    refresh();
}

void MenuBarPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ctx_.sampling->setPanelVisible(false);
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF all(rect());
    switch (theme()) {
        case PanelTheme::system: break;  // the window's own background shows
        case PanelTheme::graphite: p.fillRect(all, QColor::fromRgbF(0.16f, 0.16f, 0.16f)); break;
        case PanelTheme::midnight: {
            QLinearGradient g(all.topLeft(), all.bottomLeft());
            g.setColorAt(0, QColor::fromRgbF(0.07f, 0.08f, 0.20f));
            g.setColorAt(1, QColor::fromRgbF(0.12f, 0.08f, 0.24f));
            p.fillRect(all, g);
            break;
        }
        case PanelTheme::accent: {
            QColor c = accent() ? ViewPalette::current().named(*accent())
                                : ViewPalette::current().named(NamedColor::blue);
            c.setAlphaF(0.12f);
            p.fillRect(all, c);
            break;
        }
    }
}

void MenuBarPanel::refresh() {
    const SystemSnapshot& s = ctx_.monitor->snapshot();
    const Tab current = tab();
    // The structure of what shows: values alone change in place, anything else builds the body again.
    std::string sig = std::string(toString(current)) + "|" + Settings::hiddenTabs(*ctx_.defaults) + "|" +
                      std::string(toString(theme())) + "|" + ctx_.defaults->getString(accentColorKey, "") +
                      "|" + (ViewPalette::isDark() ? "d|" : "l|");
    const auto busyCount = Settings::busyCount(*ctx_.defaults);
    if (Rules::showsBusiest(current, busyCount))
        sig += std::to_string(Rules::busiest(s.apps, current, busyCount).size()) + "|";
    // A battery or accessory that appears or goes brings or takes its tab and tile.
    sig += hasBattery() ? "B|" : "-|";
    for (const auto t : PanelTiles::shown(PanelTiles::load(*ctx_.defaults), hasBattery()))
        sig += std::string(toString(t)) + ",";
    if (const auto m = korvista::metric(current); m && current != Tab::battery) {
        const auto d = Rules::metricDetail(*m, s, ctx_.monitor->history(), ctx_.services->today(),
                                           ctx_.monitor->sampleCount() > 0);
        // The first reading brings the memory badge and bar.
        sig += d.pressure ? "P" : "-";
        for (const auto& l : d.lines) sig += l.label + ";";
    } else if (current == Tab::battery) {
        const auto page = Rules::batteryPage(s, ctx_.services->accessories());
        sig += page.hasBattery ? (page.barRed ? "R" : "G") : "-";
        for (const auto& l : page.lines) sig += l.label + ";";
    } else if (current == Tab::projects) {
        for (const auto& row : Rules::projectRows(ctx_.services->projects(), ctx_.now()))
            sig += std::to_string(row.server.pid) + (row.idle ? "i;" : "w;");
    }
    if (sig != signature_) {
        signature_ = sig;
        build();
    }
    for (const auto& update : updaters_) update();
}

void MenuBarPanel::build() {
    setUpdatesEnabled(false);
    updaters_.clear();
    if (body_ != nullptr) {
        root_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    const int pad = static_cast<int>(Rules::padding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(Rules::spacing));
    root_->addWidget(body_);

    const ViewPalette& lk = look();
    const Tab current = tab();
    const std::optional<QColor> tint = accent() ? std::optional(lk.named(*accent())) : std::nullopt;
    MonitorReader* monitor = ctx_.monitor;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    QPointer<MenuBarPanel> self(this);

    // Header.
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(title(current), styleFont(St::headline), lk.text, body_));
    header->addStretch(1);
    auto* uptime = plainLabel("", styleFont(St::caption), lk.named(NamedColor::secondary), body_);
    header->addWidget(uptime);
    column->addLayout(header);
    updaters_.push_back([uptime, snapshot, monitor] {
        setText(uptime, Rules::headerUptime(snapshot(), monitor->sampleCount() > 0));
    });

    // Tab row.
    column->addWidget(new TabRow(
        visibleTabs(), current, lk, tint,
        [self](Tab t) {
            // After the click is done, as choosing builds the row again.
            QTimer::singleShot(0, self, [self, t] {
                if (self) self->selectTab(t);
            });
        },
        body_));

    // The tab's page.
    auto* page = new QWidget(body_);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(6);
    const TabPage tabPage{page, pageColumn, lk, tint};
    if (current == Tab::overview) {
        buildOverview(tabPage);
    } else if (current == Tab::battery) {
        buildBattery(tabPage);
    } else if (current == Tab::projects) {
        buildProjects(tabPage);
    } else if (const auto m = korvista::metric(current)) {
        buildMetric(tabPage, *m);
    }
    column->addWidget(page);

    buildBusiest(column, current, lk);
    buildFooter(column, lk);

    // The accent tints the controls; a dark theme darkens them as well.
    QPalette p = body_->palette();
    if (tint) p.setColor(QPalette::Highlight, *tint);
    if (Settings::forcesDark(theme())) {
        p.setColor(QPalette::ButtonText, lk.text);
        p.setColor(QPalette::Button, lk.card);
        p.setColor(QPalette::WindowText, lk.text);
    }
    body_->setPalette(p);
    body_->show();
    setUpdatesEnabled(true);
    adjustSize();
}

void MenuBarPanel::buildOverview(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    Defaults* defaults = ctx_.defaults;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    QPointer<MenuBarPanel> self(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const auto tiles = PanelTiles::shown(PanelTiles::load(*defaults), hasBattery());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto* tile = new TileButton(tiles[i], lk, page);
        const PanelTile which = tiles[i];
        updaters_.push_back([tile, which, snapshot, services, monitor] {
            tile->setValue(
                PanelTiles::value(which, snapshot(), services->accessories(), monitor->sampleCount() > 0));
        });
        connect(tile, &QAbstractButton::clicked, this, [self, which] {
            QTimer::singleShot(0, self, [self, which] {
                if (self) self->pressTile(which);
            });
        });
        grid->addWidget(tile, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    pageColumn->addLayout(grid);
}

void MenuBarPanel::buildBattery(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    const auto bp = Rules::batteryPage(snapshot(), services->accessories());
    const auto pageNow = [snapshot, services] {
        return Rules::batteryPage(snapshot(), services->accessories());
    };
    if (bp.hasBattery) {
        auto* row = new QHBoxLayout;
        auto* figure = new Figure(bp.percent, 26, lk, page);
        auto* state = plainLabel(bp.state, styleFont(St::caption), lk.named(NamedColor::secondary), page);
        row->addWidget(figure, 0, Qt::AlignBottom);
        row->addStretch(1);
        row->addWidget(state, 0, Qt::AlignBottom);
        pageColumn->addLayout(row);
        auto* bar = new UsageBar(bp.barFraction, bp.barRed ? NamedColor::red : NamedColor::green, page);
        pageColumn->addWidget(bar);
        updaters_.push_back([figure, state, bar, pageNow] {
            const auto now = pageNow();
            figure->setText(now.percent);
            setText(state, now.state);
            bar->setFraction(now.barFraction);
        });
    }
    for (std::size_t i = 0; i < bp.lines.size(); ++i) {
        auto* line = new Line(bp.lines[i], lk, page);
        pageColumn->addWidget(line);
        updaters_.push_back([line, i, pageNow] {
            const auto now = pageNow();
            if (i < now.lines.size()) line->setLine(now.lines[i]);
        });
    }
}

void MenuBarPanel::buildProjects(const TabPage& tab) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    const std::optional<QColor>& tint = tab.tint;
    PipelineServices* services = ctx_.services;
    QPointer<MenuBarPanel> self(this);
    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    const auto rows = Rules::projectRows(services->projects(), ctx_.now());
    if (rows.empty())
        list->addWidget(plainLabel(std::string(Rules::noServersText), styleFont(St::callout),
                                   lk.named(NamedColor::secondary), page));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* badge = plainLabel(r.port, styleFont(St::caption, W::semibold), lk.text, page);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(static_cast<int>(AppFont::points(St::caption)));
        mono.setWeight(QFont::DemiBold);
        badge->setFont(mono);
        const QColor fill = tint.value_or(lk.named(NamedColor::blue));
        badge->setStyleSheet(
            QStringLiteral(
                "QLabel { background: rgba(%1,%2,%3,0.12); border-radius: 4px; padding: 1px 5px; }")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue()));
        auto* badgeBox = new QWidget(page);
        badgeBox->setFixedWidth(54);
        auto* badgeLayout = new QHBoxLayout(badgeBox);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->addWidget(badge);
        badgeLayout->addStretch(1);
        row->addWidget(badgeBox);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* project = plainLabel(r.project, styleFont(St::callout), lk.text, page);
        project->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(project);
        auto* detail =
            plainLabel(r.detail, styleFont(St::caption2),
                       r.idle ? lk.named(NamedColor::orange) : lk.named(NamedColor::secondary), page);
        names->addWidget(detail);
        row->addLayout(names, 1);
        auto* stop = new QPushButton(QStringLiteral("Stop\u2026"), page);
        stop->setFont(styleFont(St::caption));
        const DevServer server = r.server;
        const std::string name = r.project;
        connect(stop, &QPushButton::clicked, this, [self, server, name] {
            QTimer::singleShot(0, self, [self, server, name] {
                if (self) self->stop(server, name);
            });
        });
        row->addWidget(stop);
        list->addLayout(row);
        const auto now = ctx_.now;
        updaters_.push_back([detail, i, services, now] {
            const auto fresh = Rules::projectRows(services->projects(), now());
            if (i < fresh.size()) setText(detail, fresh[i].detail);
        });
    }
    pageColumn->addLayout(list);
}

void MenuBarPanel::buildMetric(const TabPage& tab, Metric which) {
    QWidget* page = tab.page;
    QVBoxLayout* pageColumn = tab.column;
    const ViewPalette& lk = tab.palette;
    MonitorReader* monitor = ctx_.monitor;
    PipelineServices* services = ctx_.services;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    const auto detailNow = [which, monitor, services] {
        return Rules::metricDetail(which, monitor->snapshot(), monitor->history(), services->today(),
                                   monitor->sampleCount() > 0);
    };
    const auto d = detailNow();
    auto* figure = new Figure(d.bigNumber, d.bigNumberSize, lk, page);
    if (d.pressure) {
        auto* row = new QHBoxLayout;
        row->addWidget(figure);
        row->addStretch(1);
        auto* badge = new PressureBadge(*d.pressure, page);
        row->addWidget(badge);
        pageColumn->addLayout(row);
        updaters_.push_back([badge, snapshot] { badge->setPressure(snapshot().memory.pressure); });
    } else {
        pageColumn->addWidget(figure);
    }
    updaters_.push_back([figure, detailNow] { figure->setText(detailNow().bigNumber); });
    if (d.memoryBar) {
        auto* bar = new MemoryBar(snapshot().memory, page);
        pageColumn->addWidget(bar);
        updaters_.push_back([bar, snapshot] { bar->setStats(snapshot().memory); });
    }
    if (d.sparkline) {
        auto* spark = new Sparkline(page);
        spark->setFixedHeight(static_cast<int>(Rules::sparklineHeight));
        pageColumn->addWidget(spark);
        updaters_.push_back([spark, detailNow] {
            const auto now = detailNow();
            spark->setSparkline(now.spark, now.sparkColor, now.sparkMax);
        });
    }
    for (std::size_t i = 0; i < d.lines.size(); ++i) {
        auto* line = new Line(d.lines[i], lk, page);
        pageColumn->addWidget(line);
        updaters_.push_back([line, i, detailNow] {
            const auto now = detailNow();
            if (i < now.lines.size()) line->setLine(now.lines[i]);
        });
    }
}

void MenuBarPanel::buildBusiest(QVBoxLayout* column, Tab current, const ViewPalette& lk) {
    Defaults* defaults = ctx_.defaults;
    MonitorReader* monitor = ctx_.monitor;
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    QPointer<MenuBarPanel> self(this);
    const auto busyCount = Settings::busyCount(*defaults);
    if (Rules::showsBusiest(current, busyCount)) {
        column->addWidget(divider(lk, body_));
        auto* busy = new QWidget(body_);
        auto* busyColumn = new QVBoxLayout(busy);
        busyColumn->setContentsMargins(0, 0, 0, 0);
        busyColumn->setSpacing(6);
        busyColumn->addWidget(plainLabel(Rules::busiestTitle(current), styleFont(St::caption, W::semibold),
                                         lk.named(NamedColor::secondary), busy));
        const Metric ranked = Rules::busiestMetric(current);
        const auto apps = Rules::busiest(snapshot().apps, current, busyCount);
        std::vector<BusyRow*> rows;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            auto* row = new BusyRow(
                lk,
                [self](const AppGroup& a, bool force) {
                    QTimer::singleShot(0, self, [self, a, force] {
                        if (self) self->quit(a, force);
                    });
                },
                busy);
            busyColumn->addWidget(row);
            rows.push_back(row);
        }
        updaters_.push_back([rows, ranked, current, busyCount, snapshot] {
            auto now = Rules::busiest(snapshot().apps, current, busyCount);
            // While the pointer is over the list the rows keep their apps, so the quit button under the
            // pointer stays on the app it shows.
            if (std::any_of(rows.begin(), rows.end(), [](const BusyRow* r) { return r->hovering(); })) {
                std::vector<std::string> shown;
                for (const BusyRow* r : rows) shown.push_back(r->app().id);
                now = AppListRules::heldOrder(
                    Rules::busiest(snapshot().apps, current, std::numeric_limits<std::int64_t>::max()),
                    shown);
                if (now.size() > rows.size()) now.resize(rows.size());
            }
            const bool measured = korvista::measured(ranked, snapshot());
            for (std::size_t i = 0; i < rows.size() && i < now.size(); ++i)
                rows[i]->setApp(now[i], ranked, measured);
        });
        column->addWidget(busy);
    }
}

void MenuBarPanel::buildFooter(QVBoxLayout* column, const ViewPalette& lk) {
    column->addWidget(divider(lk, body_));
    auto* footer = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("Open Korvista"), body_);
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open, &QPushButton::clicked, this, &MenuBarPanel::openMainWindow);
    footer->addWidget(open);
    footer->addStretch(1);
    auto* gear = new QToolButton(body_);
    gear->setAutoRaise(true);
    gear->setIcon(QIcon(Symbols::pixmap("gearshape", 16, lk.text)));
    gear->setToolTip(QStringLiteral("Settings"));
    connect(gear, &QToolButton::clicked, this, &MenuBarPanel::openSettingsWindow);
    footer->addWidget(gear);
    auto* quit = new QPushButton(QStringLiteral("Quit"), body_);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QPushButton::clicked, this, &MenuBarPanel::quitApplication);
    footer->addWidget(quit);
    column->addLayout(footer);
}

void MenuBarPanel::openMainWindow() {
    if (close_) close_();
    if (ctx_.openMain) ctx_.openMain(page(tab()));
}

void MenuBarPanel::openSettingsWindow() {
    if (close_) close_();
    if (ctx_.openSettings) ctx_.openSettings(std::nullopt);
}

void MenuBarPanel::quitApplication() {
    if (ctx_.terminate) ctx_.terminate();
}

void MenuBarPanel::pressTile(PanelTile tile) {
    const auto target = PanelTiles::tab(tile);
    if (!target) return;
    const auto visible = visibleTabs();
    if (std::find(visible.begin(), visible.end(), *target) == visible.end()) return;
    selectTab(*target);
}

void MenuBarPanel::stop(const DevServer& server, const std::string& project) {
    const auto alert = Rules::stopAlert(server, project);
    if (!ctx_.confirm || !ctx_.confirm(alert.message, alert.informative, "Stop")) return;
    if (ctx_.stopServer) (void)ctx_.stopServer(server);
    PipelineServices* services = ctx_.services;
    if (ctx_.later) ctx_.later(1.0, [services] { services->scanProjects(); });
}

void MenuBarPanel::quit(const AppGroup& app, bool force) {
    const AppListRules::QuitRequest request{app, force};
    if (!ctx_.confirm || !ctx_.confirm(request.title(), request.message(), request.button())) return;
    if (!ctx_.quitApp) return;
    const auto outcome = ctx_.quitApp(app, force);
    if (!outcome.message.empty() && ctx_.inform)
        ctx_.inform(std::string(AppListRules::quitFailedTitle), outcome.message);
}

std::vector<std::string> MenuBarPanel::shownTexts() const {
    std::vector<std::string> out;
    if (body_ == nullptr) return out;
    for (const QWidget* w : body_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(const_cast<MenuBarPanel*>(this))) continue;
        if (const auto* l = qobject_cast<const QLabel*>(w))
            out.push_back(l->text().toStdString());
        else if (const auto* b = qobject_cast<const QPushButton*>(w))
            out.push_back(b->text().toStdString());
        else if (const auto* f = dynamic_cast<const Figure*>(w))
            out.push_back(f->value());
    }
    return out;
}

}  // namespace korvista
