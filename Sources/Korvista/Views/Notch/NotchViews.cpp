/*
 * Paints the notch panel by hand and turns clicks on it into page names for a callback. A mode
 * change sets up a pair of outlines and a spring that drives progress_ between them; each paint
 * mixes the pair again, fills the black shape and draws the mode's content clipped to it. Painting
 * also refills targets_, the clickable areas that the mouse handler searches, so a click is
 * matched against what was last drawn. The model has to hold its new mode before modeChanged runs.
 * The view keeps references to the model and the monitor, which must outlive it.
 */
#include "Korvista/Views/Notch/NotchViews.hpp"

#include <QCheckBox>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <cstdlib>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/QtDefaults.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "WidgetUI/Symbols.hpp"

namespace korvista {

namespace {

QColor color(NotchTint tint) {
    switch (tint) {
        case NotchTint::white: return Qt::white;
        // Alpha is out of 255: 178 / 255 is about 0.70, and the 217 below is 0.85.
        case NotchTint::white70: return QColor(255, 255, 255, 178);
        case NotchTint::white85: return QColor(255, 255, 255, 217);
        case NotchTint::red: return QColor(255, 69, 58);
        case NotchTint::orange: return QColor(255, 159, 10);
        case NotchTint::yellow: return QColor(255, 214, 10);
        case NotchTint::green: return QColor(48, 209, 88);
        case NotchTint::cyan: return QColor(100, 210, 255);
    }
    // Reached by a value that no case lists; such a tint draws as plain white.
    return Qt::white;
}

const QColor dim(255, 255, 255, 140);

QFont notchFont(double points, QFont::Weight weight) {
    QFont f;
    // The panel's sizes are in pixels of its own 1× layout, whatever the screen's font resolution.
    f.setPixelSize(static_cast<int>(std::lround(points)));
    f.setWeight(weight);
    return f;
}

// Draws `text` on one line in `rect`, shrinking it down to `minimum` of its size before eliding it.
void fitText(QPainter& p, const QRectF& rect, const QString& text, QFont f, double minimum,
             Qt::Alignment align) {
    // The font must have been sized in pixels, as notchFont does, because pixelSize() is -1 for
    // one sized in points. The font is a copy, so shrinking it leaves the caller's font alone.
    const int full = f.pixelSize();
    // Tries whole pixel sizes downwards and stops at the first that fits. With a full size of 12
    // and a minimum of 0.7 the floor is 8 (8.4 cut down), so 12, 11, 10, 9 and 8 are tried.
    for (int size = full; size >= static_cast<int>(full * minimum); --size) {
        f.setPixelSize(size);
        if (QFontMetricsF(f).horizontalAdvance(text) <= rect.width()) break;
    }
    p.setFont(f);
    // If no size fitted, f is left at the smallest one and the text is cut with an ellipsis here;
    // text that fits passes through eliding unchanged.
    p.drawText(rect, align | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(text, Qt::ElideRight, rect.width()));
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Turns the shape's outline for `rect` into a Qt path: a segment with a control point becomes a
// quadratic curve, one without becomes a straight line. The same path serves as the black fill and
// as the clip for the content.
QPainterPath outlinePath(const NotchShape& shape, const QRectF& rect) {
    const auto outline = shape.outline({rect.x(), rect.y(), rect.width(), rect.height()});
    QPainterPath path({outline.start.x, outline.start.y});
    for (const auto& s : outline.segments) {
        if (s.control)
            path.quadTo(s.control->x, s.control->y, s.to.x, s.to.y);
        else
            path.lineTo(s.to.x, s.to.y);
    }
    path.closeSubpath();
    return path;
}

// A damped spring's step response: `response` is the period, `damping` the damping fraction.
double spring(double t, double response, double damping) {
    const double omega = 2 * M_PI / response;
    // Critical damping needs its own formula: at a damping of 1 the damped frequency wd below is
    // 0, and the general formula would divide by it.
    if (damping >= 1) return 1 - (1 + omega * t) * std::exp(-omega * t);
    const double wd = omega * std::sqrt(1 - damping * damping);
    // Starts at 0 and settles at 1, passing it on the way. With a damping of 0.8 the peak is about
    // 1.015, so a width growing from 200 to 400 briefly reaches about 403.
    return 1 - std::exp(-damping * omega * t) * (std::cos(wd * t) + damping * omega / wd * std::sin(wd * t));
}

}  // namespace

NotchRootView::NotchRootView(const NotchModel& model, const MonitorReader& monitor, Open open,
                             QWidget* parent)
    : QWidget(parent), model_(model), monitor_(monitor), open_(std::move(open)) {
    // Both ends of the transition start equal and progress_ starts at 1, so the first paint shows
    // the current mode at rest.
    fromSize_ = toSize_ = model_.size(model_.mode());
    fromShape_ = toShape_ = NotchShape::of(model_.mode());
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void NotchRootView::modeChanged(bool animated, bool expanding) {
    // The new outline starts from where the old one is drawn now.
    auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
    // These two mixes must come before toSize_, toShape_ and progress_ are overwritten. If a move
    // from width 200 to 400 is interrupted at progress 0.5, the next one starts from 300 and the
    // outline doesn't jump.
    fromSize_ = {mix(fromSize_.width, toSize_.width), mix(fromSize_.height, toSize_.height)};
    fromShape_ = {mix(fromShape_.topRadius, toShape_.topRadius),
                  mix(fromShape_.bottomRadius, toShape_.bottomRadius)};
    toSize_ = model_.size(model_.mode());
    toShape_ = NotchShape::of(model_.mode());
    // The animation deletes itself once stopped, so the pointer is dropped right after.
    if (animation_) animation_->stop();
    animation_ = nullptr;
    // At progress 1 the mix gives the new outline whatever the from values are, so they can stay
    // as they are.
    if (!animated) {
        progress_ = 1;
        contentOpacity_ = 1;
        update();
        return;
    }
    const double response = expanding ? 0.38 : 0.3;
    const double damping = expanding ? 0.8 : 1.0;
    // The wait before the content fades in depends on the mode reached, while the spring depends
    // on the `expanding` argument.
    const double delay = model_.mode().isExpanded() ? 0.08 : 0.06;
    const double length = response * 2.2;  // long enough for the spring to settle
    progress_ = 0;
    contentOpacity_ = 0;
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // In milliseconds: about 836 when expanding (0.38 × 2.2 s) and about 660 otherwise.
    animation_->setDuration(static_cast<int>(length * 1000));
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this, response, damping, delay, length](const QVariant& v) {
                // The animation runs linearly from 0 to 1, so multiplying by the length gives the
                // seconds elapsed, which is what spring expects.
                const double t = v.toDouble() * length;
                // The last step is set to exactly 1, since the spring only approaches its end
                // value and would leave a small remainder.
                progress_ = v.toDouble() >= 1 ? 1 : spring(t, response, damping);
                // The fade takes 0.18 s after the delay: expanded content is invisible until 0.08
                // s and fully opaque from 0.26 s.
                contentOpacity_ = std::clamp((t - delay) / 0.18, 0.0, 1.0);
                update();
            });
    // The finished handler compares against this pointer, so an animation that has been replaced
    // can't end the transition of its successor.
    QVariantAnimation* started = animation_;
    connect(animation_, &QVariantAnimation::finished, this, [this, started] {
        if (animation_ != started) return;
        progress_ = 1;
        contentOpacity_ = 1;
        // The finished animation is about to be deleted; a pointer kept here would make the next
        // modeChanged call stop() on a dead object.
        animation_ = nullptr;
        update();
    });
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotchRootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Not clamped on purpose of the spring: a progress above 1 draws the outline slightly larger
    // than its target.
    auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
    const NotchSize target = model_.size(model_.mode());
    const NotchSize size{mix(fromSize_.width, toSize_.width), mix(fromSize_.height, toSize_.height)};
    const NotchShape shape{mix(fromShape_.topRadius, toShape_.topRadius),
                           mix(fromShape_.bottomRadius, toShape_.bottomRadius)};
    // Centred across the widget and flush with its top edge, so a change of size grows or shrinks
    // the shape sideways and downwards.
    const QRectF outline((width() - size.width) / 2, 0, size.width, size.height);
    const QPainterPath path = outlinePath(shape, outline);
    p.fillPath(path, Qt::black);
    // Cleared before the idle return, so an idle notch keeps no clickable areas from the mode
    // before it.
    targets_.clear();
    const auto& mode = model_.mode();
    if (mode.isIdle()) return;
    // While the outline is still growing, the clip hides the content that lies beyond it.
    p.setClipPath(path);
    // Set after the black fill, so only the content fades and the shape itself stays solid.
    p.setOpacity(contentOpacity_);
    // The content is laid out at the mode's final size, not the animated one, so text doesn't move
    // or change size during the spring.
    const QRectF body((width() - target.width) / 2, 0, target.width, target.height);
    if (mode.isHint())
        paintHint(p, body, *mode.hint);
    else
        paintExpanded(p, body);
}

void NotchRootView::paintHint(QPainter& p, const QRectF& body, const NotchHint& hint) {
    const NotchSize notch = model_.notch();
    const double flare = 6;
    // The room left on each side of the notch. With a body of 320 and a notch of 200, it is (320 -
    // 12 - 200) / 2 = 54.
    const double side = (body.width() - 2 * flare - notch.width) / 2;
    const QRectF left(body.x() + flare, body.y(), side, notch.height);
    const QRectF right(left.right() + notch.width, body.y(), side, notch.height);
    const QPixmap symbol = Symbols::pixmap(hint.symbol, 16, color(hint.tint), devicePixelRatioF());
    p.drawPixmap(QPointF(left.center().x() - 8, left.center().y() - 8), symbol);
    p.setPen(QColor(255, 255, 255, 204));
    fitText(p, right, q(hint.trailing.value_or("")), notchFont(11.5, QFont::DemiBold), 0.7, Qt::AlignHCenter);
    p.setPen(Qt::white);
    // The text line sits below the notch, inset by 20 on both sides. No click target is added for
    // a hint, because mousePressEvent treats the whole hint as one.
    const QRectF text(body.x() + flare + 14, body.y() + notch.height, body.width() - 2 * (flare + 14), 24);
    fitText(p, text, q(hint.text), notchFont(12.5, QFont::Medium), 0.75, Qt::AlignHCenter);
}

void NotchRootView::paintExpanded(QPainter& p, const QRectF& body) {
    const SystemSnapshot& s = monitor_.snapshot();
    const NotchSize notch = model_.notch();
    const double inset = 8 + 16;
    const QRectF inner = body.adjusted(inset, 0, -inset, 0);
    // The 8 leaves 4 pixels between each side area and the notch. With a body of 480 and a notch
    // of 200, inner is 432 wide and each side 112.
    const double side = (inner.width() - notch.width - 8) / 2;
    const QFont value12 = notchFont(12, QFont::DemiBold);

    // Beside the notch: the processor temperature on the left, the battery on the right.
    if (s.sensors.cpuTemperature) {
        const QRectF left(inner.x(), inner.y(), side, notch.height);
        p.drawPixmap(QPointF(left.x(), left.center().y() - 7),
                     Symbols::pixmap("thermometer.medium", 14, color(NotchValues::thermalTint(s.thermal)),
                                     devicePixelRatioF()));
        p.setPen(Qt::white);
        p.setFont(value12);
        const QRectF text = left.adjusted(18, 0, 0, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   q(Format::temperature(*s.sensors.cpuTemperature, 0, true)));
        targets_.push_back({left, "sensors"});
    }
    if (s.battery) {
        const QRectF right(inner.right() - side, inner.y(), side, notch.height);
        p.drawPixmap(QPointF(right.right() - 18, right.center().y() - 8),
                     Symbols::pixmap(NotchValues::batterySymbol(*s.battery), 16,
                                     color(NotchValues::batteryTint(*s.battery)), devicePixelRatioF()));
        p.setPen(Qt::white);
        p.setFont(value12);
        // The text ends 22 pixels from the right edge, which leaves 4 between it and the symbol
        // that starts 18 from that edge.
        p.drawText(right.adjusted(0, 0, -22, 0), Qt::AlignRight | Qt::AlignVCenter,
                   q(Format::percent(s.battery->percent, 0)));
        targets_.push_back({right, "battery"});
    }

    // Four columns: processor, memory, graphics, network.
    const double top = body.y() + notch.height + 8;
    const double gap = 12;
    // Three gaps separate four columns: an inner width of 432 gives (432 - 36) / 4 = 99 each.
    const double column = (inner.width() - 3 * gap) / 4;
    // Draws one column 44 pixels high, with the title at 0 to 13, the value at 17 to 36 and the
    // bar at 40 to 44, and makes all of it clickable. `fraction` is a share of 1, so percentages
    // are divided by 100 by the caller.
    auto metric = [&](int index, const char* title, const QString& value, double fraction, NotchTint tint,
                      const char* page) {
        const QRectF r(inner.x() + index * (column + gap), top, column, 44);
        p.setPen(dim);
        p.setFont(notchFont(10, QFont::Medium));
        p.drawText(QRectF(r.x(), r.y(), r.width(), 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(title));
        p.setPen(Qt::white);
        fitText(p, QRectF(r.x(), r.y() + 17, r.width(), 19), value, notchFont(15, QFont::DemiBold), 0.7,
                Qt::AlignLeft);
        const QRectF track(r.x(), r.y() + 40, r.width(), 4);
        // Without this the bar would get an outline in the white pen used for the value.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 36));
        p.drawRoundedRect(track, 2, 2);
        p.setBrush(color(tint));
        p.drawRoundedRect(QRectF(track.x(), track.y(), NotchValues::barFill(fraction, track.width()), 4), 2,
                          2);
        targets_.push_back({r, page});
    };
    const double cpu = s.cpu.user + s.cpu.system;
    metric(0, "CPU", q(Format::percent(cpu, 0)), cpu / 100, NotchValues::loadTint(cpu), "metric:cpu");
    metric(1, "Memory", q(Format::memory(s.memory.used())), NotchValues::memoryFraction(s.memory),
           NotchValues::pressureTint(s.memory.pressure), "metric:memory");
    // With no graphics reading the column shows a dash and an empty bar but keeps its place and
    // its target, so the page can still be opened.
    if (s.gpu)
        metric(2, "GPU", q(Format::percent(s.gpu->utilization, 0)), s.gpu->utilization / 100,
               NotchValues::loadTint(s.gpu->utilization), "metric:gpu");
    else
        metric(2, "GPU", QStringLiteral("–"), 0, NotchTint::white85, "metric:gpu");
    {
        // The fourth column is drawn separately because it holds two rates instead of a value and
        // a bar; its rectangle has to follow the one in `metric`.
        const QRectF r(inner.x() + 3 * (column + gap), top, column, 44);
        p.setPen(dim);
        p.setFont(notchFont(10, QFont::Medium));
        p.drawText(QRectF(r.x(), r.y(), r.width(), 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Network"));
        const QFont rate = notchFont(11.5, QFont::DemiBold);
        const std::pair<const char*, double> rows[] = {{"arrow.down", s.network.inRate},
                                                       {"arrow.up", s.network.outRate}};
        double y = r.y() + 16;
        for (const auto& [symbol, value] : rows) {
            p.drawPixmap(QPointF(r.x(), y + 1), Symbols::pixmap(symbol, 11, dim, devicePixelRatioF()));
            p.setPen(Qt::white);
            fitText(p, QRectF(r.x() + 14, y, r.width() - 14, 14), q(Format::networkRate(value)), rate, 0.7,
                    Qt::AlignLeft);
            y += 15;
        }
        targets_.push_back({r, "metric:network"});
    }

    // The rule, then the busiest app.
    const double ruleY = top + 44 + 10;
    p.fillRect(QRectF(inner.x(), ruleY, inner.width(), 1), QColor(255, 255, 255, 31));
    const QRectF row(inner.x(), ruleY + 11, inner.width(), 22);
    const AppGroup* app = NotchValues::busiest(s.apps);
    // Returning here leaves the targets added so far in place, while a click on this row opens the
    // overview.
    if (app == nullptr) {
        p.setPen(dim);
        p.setFont(notchFont(12, QFont::Normal));
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Waiting for the first sample…"));
        return;
    }
    IconCache::icon(*app, Qt::white).paint(&p, QRectF(row.x(), row.center().y() - 10, 20, 20).toRect());
    const QString cpuText = QStringLiteral("CPU ") + q(Format::percent(app->cpuPercent, 0));
    const QFont cpuFont = notchFont(13, QFont::DemiBold);
    const double cpuWidth = QFontMetricsF(cpuFont).horizontalAdvance(cpuText);
    p.setPen(Qt::white);
    p.setFont(cpuFont);
    p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, cpuText);
    const QFont label = notchFont(10.5, QFont::Normal);
    const double labelWidth = QFontMetricsF(label).horizontalAdvance(QStringLiteral("busiest now"));
    const QFont nameFont = notchFont(13, QFont::Medium);
    // What remains for the name after the icon (28), two gaps of 8, the label and the figure. A
    // row of 432 with a label of 60 and a figure of 52 leaves 276; a row too narrow gives 0, not a
    // negative width.
    const double nameRoom = std::max(0.0, row.width() - 28 - 8 - labelWidth - 8 - cpuWidth);
    const QString name = QFontMetricsF(nameFont).elidedText(q(app->name), Qt::ElideRight, nameRoom);
    // Measured after eliding, so the label follows directly on the name as drawn.
    const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name);
    p.setFont(nameFont);
    p.drawText(QRectF(row.x() + 28, row.y(), nameWidth + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               name);
    p.setPen(dim);
    p.setFont(label);
    p.drawText(QRectF(row.x() + 28 + nameWidth + 8, row.y(), labelWidth + 1, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("busiest now"));
    targets_.push_back({row, "metric:cpu"});
}

void NotchRootView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !open_) return;
    const auto& mode = model_.mode();
    if (mode.isIdle()) return;
    // The whole hint, its gap under the notch included, opens the hint's page.
    if (mode.isHint()) {
        const std::string page = mode.hint->page;  // the collapse replaces the mode that holds it
        open_(page);
        return;
    }
    // The rectangles were stored in widget coordinates, the same as the event's position. The
    // first match wins and ends the search.
    for (const auto& target : targets_) {
        if (target.rect.contains(event->position())) {
            open_(target.page);
            return;
        }
    }
    if (mode.isExpanded()) open_(std::string(NotchValues::overviewPage));
}

// The panel becomes the parent of `content` and deletes it with itself. It has no parent of its
// own, so its lifetime is up to its creator. The zero margins let the content fill the whole
// window.
NotchPanel::NotchPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
}

void NotchPanel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Qt counts the child widget as part of the panel, so moving onto the content doesn't report a
    // leave.
    if (onHover) onHover(true);
}

void NotchPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (onHover) onHover(false);
}

}  // namespace korvista
