/*
 * Draws a list of apps, with the processes of the expanded ones below them, as one hand-painted
 * widget and carries out the actions chosen on its rows. A new snapshot, search text or expansion
 * goes through rebuild(), which fills apps_ and rows_; painting, hit testing and the change check
 * in looks() then read those. apps_ points into snapshot_ and rows_ holds indexes into apps_, so
 * the three must be replaced together. Clicks and menu choices work on copies of the row's data,
 * because a question or menu can stay open while new samples arrive. Dialogs, the clipboard and
 * the file manager are reached through the callbacks in presenter_.
 */
#include "Korvista/Views/Processes/AppListView.hpp"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <map>
#include <utility>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/StaticTextCache.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Processes/ProcessInspectorView.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;

const ViewPalette& pal() {
    return ViewPalette::current();
}

// Horizontal measures in pixels, not multiplied by scale_. figureLeft(), quitButtonRect() and
// paintEvent() each work out the columns from them, so a change to the layout in one has to be
// made in the other two.
constexpr int kSpacing = 10;
constexpr int kBarWidth = 90;
constexpr int kPadX = 10;

// Paints the full track first and the filled part over it. The painter is left without a pen and
// with the gradient as its brush, so a caller has to set a pen before it draws text. The filled
// width comes from the same rule that looks() uses to notice a moved bar.
void drawBar(QPainter& p, const QRectF& r, double fraction, QColor tint) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal().named(NamedColor::quaternary));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double fill = CardRules::usageBarFill(fraction, r.width());
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0, tint.lighter(115));
    g.setColorAt(1, tint);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(r.left(), r.top(), fill, r.height()), r.height() / 2, r.height() / 2);
}

}  // namespace

// The callbacks hold references to the monitor, defaults, background queue and desktop actions, so
// those four must outlive the returned presenter and the list that takes it.
AppListView::Presenter AppListView::livePresenter(MonitorReader& monitor, Defaults& defaults,
                                                  BackgroundQueue& background, DesktopActions& desktop) {
    return Presenter{
        [](const std::string& title, const std::string& message, const std::string& button) {
            return askConfirmation(AppListRules::confirmation(title, message, button));
        },
        [](const std::string& title, const std::string& text) {
            QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                            QString::fromStdString(title));
            // QMessageBox guesses the format by default and could read angle brackets in the text
            // as markup. Plain text shows the characters as they are.
            box.setTextFormat(Qt::PlainText);
            box.setInformativeText(QString::fromStdString(text));
            box.addButton(QMessageBox::Ok);
            box.exec();
        },
        [&monitor, &defaults, &background](std::int32_t pid, const std::string& name, QWidget* parent) {
            auto* sheet = new ProcessInspectorView(monitor, defaults, background, pid, name, parent);
            // No pointer to the sheet is kept once this callback returns, so the sheet has to
            // delete itself when it is closed.
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        },
        [&desktop](const std::string& path) { revealInFileManager(desktop, path); },
        [](const std::string& text) {
            QApplication::clipboard()->clear();
            QApplication::clipboard()->setText(QString::fromStdString(text));
        }};
}

// An empty limit lists every app that the ranking returns. asksWindows_ is settled once here, by
// whether the session is X11, and is handed on with each quit request.
AppListView::AppListView(Metric metric, std::optional<std::int64_t> limit, Presenter presenter,
                         QWidget* parent)
    : QWidget(parent),
      metric_(metric),
      limit_(limit),
      presenter_(std::move(presenter)),
      asksWindows_(platform::x11Session()) {
    // Without tracking, Qt sends move events only while a button is held, and neither the hover
    // highlight nor the quit button would follow the pointer.
    setMouseTracking(true);
    // The height follows from the rows and is set by rebuild(), so a layout may stretch the list
    // in width only.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scale_ = ViewScale::uiScale();
}

// Null selects the real system again. The pointers are not owned and must stay valid while the
// list can act. The quit system also supplies the user ID that ownUID() reports.
void AppListView::setActionSystemsForTests(const ProcessActions::System* quitSystem,
                                           const AppListRules::SignalSystem* signalSystem) {
    quitSystem_ = quitSystem;
    signalSystem_ = signalSystem;
}

// Copies the snapshot into shared ownership, so the caller's object may go away while apps_ still
// points into the copy.
void AppListView::setSnapshot(const SystemSnapshot& snapshot) {
    setSnapshot(std::make_shared<const SystemSnapshot>(snapshot));
}

void AppListView::setSnapshot(SharedSnapshot snapshot) {
    // A null snapshot becomes an empty one, which lets rebuild(), looks() and paintEvent()
    // dereference snapshot_ without a check.
    if (!snapshot) snapshot = std::make_shared<const SystemSnapshot>();
    // The rows shown point into the previous snapshot until the rebuild has read them.
    const SharedSnapshot previous = std::exchange(snapshot_, std::move(snapshot));
    rebuild();
}

void AppListView::setSearchText(std::string text) {
    search_ = std::move(text);
    rebuild();
}

void AppListView::setShowSystem(bool show) {
    if (show == showSystem_) return;
    showSystem_ = show;
    rebuild();
}

// erase() returns how many IDs it removed, so 0 means the app was closed and is now opened. The
// state is kept by ID rather than by row, so it survives new samples and a changed order, and an
// app that leaves the list and returns with the same ID is still open.
void AppListView::toggle(const std::string& appID) {
    if (!expanded_.erase(appID)) expanded_.insert(appID);
    rebuild();
}

// Works in four steps: note the places shown, rank the apps again, lay out the rows from the top
// down, then repaint what differs from the last layout. It has to run after a change to anything
// the ranking or the layout reads, since painting uses the stored rows as they are.
void AppListView::rebuild() {
    // The places the user sees now, kept while they point at the list or answer a menu or question.
    std::vector<std::string> shownApps;
    std::map<std::string, std::vector<AppListRules::ProcessKey>> shownProcesses;
    const bool hold = holding();
    if (hold)
        for (const Row& row : rows_) {
            // These IDs must be collected before apps_ is assigned below, because row.app is an
            // index into the old list and would then name another app.
            if (row.isApp)
                shownApps.push_back(apps_[row.app]->id);
            else
                shownProcesses[apps_[row.app]->id].push_back(AppListRules::key(row.process));
        }
    if (hold) {
        // Ranks without the limit and cuts afterwards. With a limit of 5, an app shown in fifth
        // place that has just dropped to sixth would otherwise be gone before heldOrder() could
        // keep its place.
        apps_ = AppListRules::heldOrder(
            AppListRules::ranked(*snapshot_, metric_, search_, std::nullopt, showSystem_), shownApps);
        // A negative limit counts as 0 and gives an empty list.
        if (limit_ && static_cast<std::int64_t>(apps_.size()) > std::max<std::int64_t>(*limit_, 0))
            apps_.resize(static_cast<std::size_t>(std::max<std::int64_t>(*limit_, 0)));
    } else {
        apps_ = AppListRules::ranked(*snapshot_, metric_, search_, limit_, showSystem_);
    }
    rows_.clear();
    const QFontMetrics body(ViewFonts::style(St::body, W::medium));
    const QFontMetrics caption(ViewFonts::style(St::caption));
    const QFontMetrics callout(ViewFonts::style(St::callout));
    const QFontMetrics caption2(ViewFonts::style(St::caption2));
    const int appPad = ViewScale::di(7);
    const int processPad = ViewScale::di(4);
    // An app row is as tall as its icon or its two text lines, whichever is more, plus the padding
    // above and below. At scale 1 with a body line of 17 and a caption of 14, the text takes 17 +
    // 1 + 14 = 32, which beats the icon's 24.
    const int appHeight =
        std::max(static_cast<int>(24 * scale_), body.height() + 1 + caption.height()) + 2 * appPad;
    const int processHeight = callout.height() + 1 + caption2.height() + 2 * processPad;
    int y = 0;
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        rows_.push_back({true, i, {}, y, appHeight});
        y += appHeight;
        if (expanded_.count(apps_[i]->id)) {
            auto processes = AppListRules::processes(*apps_[i], metric_);
            // For an app that was not expanded before, the lookup adds an empty list, so there are
            // no earlier places to hold.
            if (hold) processes = AppListRules::heldOrder(std::move(processes), shownProcesses[apps_[i]->id]);
            for (auto& process : processes) {
                rows_.push_back({false, i, std::move(process), y, processHeight});
                y += processHeight;
            }
        }
        // This pixel belongs to no row. With an app row of 46 and two process rows of 38, the tops
        // are 0, 46 and 84, the divider is at 122 and the next app starts at 123.
        y += 1;  // the divider after each app
    }
    const bool resized = y != totalHeight_;
    if (resized) {
        totalHeight_ = y;
        setFixedHeight(std::max(totalHeight_, 0));
        updateGeometry();
    }
    // hovered_ is a row index, so it may point past the end after apps have gone or been closed.
    if (hovered_ >= static_cast<int>(rows_.size())) hovered_ = -1;
    // Only what changed is painted again: most samples move a few figures and bars, not the names.
    std::vector<Look> now = looks();
    // With another number of rows the old and new looks can't be compared in pairs, so the whole
    // list is painted.
    if (resized || now.size() != looks_.size()) {
        update();
    } else {
        const int left = figureLeft();
        for (std::size_t i = 0; i < now.size(); ++i) {
            const Look& a = now[i];
            const Look& b = looks_[i];
            // A row whose text or place changed is painted across its full width. The extra pixel
            // takes in the divider below it.
            if (a.names != b.names || a.top != b.top || a.height != b.height)
                update(QRect(0, a.top, width(), a.height + 1));
            else if (a.figure != b.figure)
                update(QRect(left, a.top, width() - left, a.height));
        }
    }
    looks_ = std::move(now);
}

// Divides a row into names on the left and bar with number on the right. At a width of 600 and
// scale 1 this is 600 - 10 - 84 - 10 - 90 - 1 = 405, one pixel before the bar at 406.
int AppListView::figureLeft() const {
    // The bar's left edge, less a pixel for its antialiased rim.
    const int figure = static_cast<int>(84 * scale_);
    return width() - kPadX - figure - kSpacing - kBarWidth - 1;
}

// Describes each row as two strings, one for the names part and one for the figures, which
// rebuild() compares with the previous ones. Text or marks that paintEvent() newly takes from the
// data must be added here too, or a change in them would not be repainted.
std::vector<AppListView::Look> AppListView::looks() const {
    const double scaleValue = korvista::scale(metric_, *snapshot_);
    std::vector<Look> out;
    out.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const AppGroup& app = *apps_[row.app];
        Look look;
        look.top = row.top;
        look.height = row.height;
        // The last row of an app is the one that draws the divider, so a row that gains or loses
        // this role has to count as changed.
        const bool lastOfApp = i + 1 == rows_.size() || rows_[i + 1].isApp;
        std::optional<double> value;
        if (row.isApp) {
            value = AppListRules::value(metric_, app);
            // The first letter keeps an app row apart from a process row with the same text, and
            // the line breaks keep neighbouring fields from running together. The sign at the end
            // stands for the direction of the chevron.
            look.names = "a\n" + app.id + '\n' + app.name + '\n' + secondLine(app) + '\n' +
                         (expanded_.count(app.id) ? "+" : "-");
        } else {
            value = AppListRules::value(metric_, row.process);
            look.names = "p\n" + row.process.name + '\n' + AppListRules::pidLine(row.process) + '\n' +
                         (row.process.isPaused ? "paused" : "");
        }
        look.names += lastOfApp ? "|" : "";
        look.figure = valueText(metric_, value);
        // The bar's width is compared along with the number, because the scale depends on the
        // whole snapshot. A value of 50 has the same text when the scale goes from 100 to 200, but
        // its fraction falls from 0.5 to 0.25.
        if (value)
            look.figure += '\n' + std::to_string(CardRules::usageBarFill(*value / scaleValue, kBarWidth));
        out.push_back(std::move(look));
    }
    return out;
}

// Returns -1 on a divider and below the last row, so callers must check the result before they use
// it as an index.
int AppListView::rowAt(int y) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (y >= rows_[i].top && y < rows_[i].top + rows_[i].height) return static_cast<int>(i);
    return -1;
}

// A substituted quit system also decides whose processes count as the user's own, so what the rows
// offer and what quit() does are judged by the same user ID.
std::uint32_t AppListView::ownUID() const {
    return quitSystem_ != nullptr ? quitSystem_->ownUID : platform::ownUserId();
}

std::string AppListView::secondLine(const AppGroup& app) const {
    // Account names are looked up once per owner, not at every paint.
    return AppListRules::groupCaption(app, ownUID(), [this](std::uint32_t uid) {
        auto found = userNames_.find(uid);
        if (found == userNames_.end()) found = userNames_.emplace(uid, platform::userName(uid)).first;
        return found->second;
    });
}

// Painting, the tooltip and the click test share this rectangle, which keeps the mark and its
// active area in one place. At a width of 600, scale 1 and a line height of 17, its right edge is
// 600 - 10 - 84 - 10 - 90 - 10 = 396 and its left edge 379.
QRect AppListView::quitButtonRect(const Row& row) const {
    const int figure = static_cast<int>(84 * scale_);
    const int size = QFontMetrics(ViewFonts::style(St::body)).height();
    const int right = width() - kPadX - figure - kSpacing - kBarWidth - kSpacing;
    return {right - size, row.top + (row.height - size) / 2, size, size};
}

void AppListView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scaleValue = korvista::scale(metric_, *snapshot_);
    const QFont nameFont = ViewFonts::style(St::body, W::medium);
    const QFont figureFont = ViewFonts::style(St::body, std::nullopt, true);
    const QFont caption = ViewFonts::style(St::caption);
    const QFont caption2 = ViewFonts::style(St::caption2);
    const QFont callout = ViewFonts::style(St::callout);
    const QFont calloutDigits = ViewFonts::style(St::callout, std::nullopt, true);
    const int figureWidth = static_cast<int>(84 * scale_);
    const QColor metricColor = pal().named(AppListRules::color(metric_));
    // Only the rows in the region asked for are drawn, and of those only the parts in it: a repaint of the
    // figures alone leaves the names, icons and chevrons as they are.
    const QRegion& dirty = event->region();
    const int namesRight = figureLeft();

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const bool lastOfApp = i + 1 == rows_.size() || rows_[i + 1].isApp;
        if (!dirty.intersects(QRect(0, row.top, width(), row.height + 1))) continue;
        // The names part ends just before figureLeft(), where a repaint of the figures begins, so
        // such a repaint does not touch it. The extra pixel of height covers the divider.
        const bool names = dirty.intersects(QRect(0, row.top, namesRight, row.height + 1));
        const AppGroup& app = *apps_[row.app];
        const QRect r(0, row.top, width(), row.height);
        int x = kPadX;
        const int right = width() - kPadX;
        const QRect figureRect(right - figureWidth, r.top(), figureWidth, r.height());
        const QRectF barRect(figureRect.left() - kSpacing - kBarWidth, r.center().y() - 2.5, kBarWidth, 5);
        if (row.isApp) {
            // The highlight lies behind the figures as well, so it is drawn even when the names
            // are skipped, and before the rest so that the text stays on top.
            if (static_cast<int>(i) == hovered_) {
                QColor hover = pal().text;
                hover.setAlphaF(0.04f);
                QPainterPath path;
                path.addRoundedRect(QRectF(r), 8, 8);
                p.fillPath(path, hover);
            }
            if (names) {
                const int chevron = QFontMetrics(caption).ascent();
                const QPixmap arrow =
                    Symbols::pixmap("chevron.right", chevron, pal().named(NamedColor::tertiary));
                p.save();
                // Moves the origin to the middle of the 12 pixel chevron column, so that the
                // quarter turn of an expanded app rotates the arrow in place. restore() must come
                // before the icon and text, which would be turned as well.
                p.translate(x + 6, r.center().y());
                if (expanded_.count(app.id)) p.rotate(90);
                p.drawPixmap(QRectF(-chevron / 2.0, -chevron / 2.0, chevron, chevron), arrow,
                             QRectF(arrow.rect()));
                p.restore();
                x += 12 + kSpacing;
                const int icon = static_cast<int>(24 * scale_);
                IconCache::icon(app).paint(&p, QRect(x, r.center().y() - icon / 2, icon, icon));
                x += icon + kSpacing;
                // The text stops 12 pixels before the bar, or before the quit button while that is
                // shown. With the bar at 406 the limit is 394, and with the button at 379 it is
                // 367, so a long name is cut shorter under the pointer.
                int textRight = static_cast<int>(barRect.left()) - 12;
                if (static_cast<int>(i) == hovered_ && AppListRules::offersGroupQuit(app, ownUID())) {
                    const QRect button = quitButtonRect(row);
                    const QPixmap mark = Symbols::pixmap("xmark.circle.fill", button.width(),
                                                         pal().named(NamedColor::secondary));
                    p.drawPixmap(QRectF(button), mark, QRectF(mark.rect()));
                    textRight = button.left() - 12;
                }
                const QFontMetrics nm(nameFont);
                const QFontMetrics cm(caption);
                const int block = nm.height() + 1 + cm.height();
                const int top = r.center().y() - block / 2;
                p.setFont(nameFont);
                p.setPen(pal().text);
                texts_.draw(p, QPointF(x, top + nm.ascent()),
                            elided(QString::fromStdString(app.name), nameFont, Qt::ElideRight,
                                   std::max(0, textRight - x)));
                p.setFont(caption);
                p.setPen(pal().named(NamedColor::secondary));
                texts_.draw(p, QPointF(x, top + nm.height() + 1 + cm.ascent()),
                            elided(QString::fromStdString(secondLine(app)), caption, Qt::ElideRight,
                                   std::max(0, textRight - x)));
            }
            // An unmeasured figure has neither a bar nor a number: 0 would say the app uses nothing.
            const auto value = AppListRules::value(metric_, app);
            if (value) drawBar(p, barRect, *value / scaleValue, metricColor);
            p.setFont(figureFont);
            p.setPen(pal().text);
            texts_.draw(p, QRectF(figureRect), Qt::AlignRight | Qt::AlignVCenter,
                        QString::fromStdString(valueText(metric_, value)));
        } else {
            const ProcessSample& proc = row.process;
            if (names) {
                // Stands in for the chevron, its gap and the icon of an app row, 12 + 10 + 24 at
                // scale 1. Both kinds of row then start their text at x = 66.
                x += 46 + kSpacing;
                const QFontMetrics nm(callout);
                const QFontMetrics pm(caption2);
                const int block = nm.height() + 1 + pm.height();
                const int top = r.center().y() - block / 2;
                int nameRight = static_cast<int>(barRect.left()) - 12;
                QString name = QString::fromStdString(proc.name);
                p.setFont(callout);
                p.setPen(pal().text);
                if (proc.isPaused) {
                    const QFont tagFont = ViewFonts::style(St::caption2, W::semibold);
                    const QFontMetrics tm(tagFont);
                    const QString tag = QString::fromStdString(std::string(CardRules::pausedText));
                    const int tagWidth = tm.horizontalAdvance(tag) + 12;
                    // Room for the tag is taken off before the name is cut, so the tag stays
                    // visible however long the name is. With x at 66, nameRight at 394 and a tag
                    // of 52, the name gets 394 - 66 - 52 - 6 = 270, and the tag ends at 394.
                    const QString shown =
                        elided(name, callout, Qt::ElideMiddle, std::max(0, nameRight - x - tagWidth - 6));
                    texts_.draw(p, QPointF(x, top + nm.ascent()), shown);
                    // Placed after the width of the text as shown, so the tag follows a short name
                    // directly instead of standing at the right edge.
                    const QRectF tagRect(x + nm.horizontalAdvance(shown) + 6,
                                         top + (nm.height() - tm.height() - 2) / 2.0, tagWidth,
                                         tm.height() + 2);
                    QColor fill = pal().named(NamedColor::orange);
                    fill.setAlphaF(0.15f);
                    p.setPen(Qt::NoPen);
                    p.setBrush(fill);
                    p.drawRoundedRect(tagRect, tagRect.height() / 2, tagRect.height() / 2);
                    p.setFont(tagFont);
                    p.setPen(pal().named(NamedColor::orange));
                    p.drawText(tagRect, Qt::AlignCenter, tag);
                } else {
                    texts_.draw(p, QPointF(x, top + nm.ascent()),
                                elided(name, callout, Qt::ElideMiddle, std::max(0, nameRight - x)));
                }
                p.setFont(caption2);
                p.setPen(pal().named(NamedColor::tertiary));
                texts_.draw(p, QPointF(x, top + nm.height() + 1 + pm.ascent()),
                            QString::fromStdString(AppListRules::pidLine(proc)));
            }
            QColor tint = metricColor;
            tint.setAlphaF(0.7f);
            const auto value = AppListRules::value(metric_, proc);
            // Uses the same scale as the app rows, so a process's bar can be compared with that of
            // its app.
            if (value) drawBar(p, barRect, *value / scaleValue, tint);
            p.setFont(calloutDigits);
            p.setPen(pal().named(NamedColor::secondary));
            texts_.draw(p, QRectF(figureRect), Qt::AlignRight | Qt::AlignVCenter,
                        QString::fromStdString(valueText(metric_, value)));
        }
        // The line fills the pixel that rebuild() left free after the app's last row, at 0.4 * 2 =
        // 0.8 of the separator's own opacity.
        if (lastOfApp) {
            QColor line = pal().separator;
            line.setAlphaF(line.alphaF() * 0.4f * 2);
            p.fillRect(QRectF(0, row.top + row.height, width(), 1), line);
        }
    }
}

QString AppListView::elided(const QString& text, const QFont& font, Qt::TextElideMode mode, int width) {
    // Names are cut to the same widths sample after sample; cutting lays the text out each time.
    if (elided_.size() >= 4096) elided_.clear();
    // The key holds everything the cut depends on, with a control character between font and text
    // so they can't run together. The letter tells right from middle elision only, so a caller
    // with another mode would need a letter of its own.
    const QString key = QString::number(width) + QChar(mode == Qt::ElideRight ? u'r' : u'm') + font.key() +
                        QChar(0x1f) + text;
    auto it = elided_.find(key);
    if (it == elided_.end()) it = elided_.insert(key, QFontMetrics(font).elidedText(text, mode, width));
    return *it;
}

// Copies the app's ID and the process instead of keeping an index or pointer, so the target still
// means the same row after a rebuild.
AppListView::Target AppListView::targetOf(const Row& row) const {
    Target target{apps_[row.app]->id, std::nullopt};
    if (!row.isApp) target.process = row.process;
    return target;
}

void AppListView::enterEvent(QEnterEvent*) {
    pointerInside_ = true;
}

void AppListView::mouseMoveEvent(QMouseEvent* e) {
    pointerInside_ = true;
    const int row = rowAt(static_cast<int>(e->position().y()));
    // A process row, a divider and the space below the rows count as no hover, so the highlight
    // and quit button appear on app rows only.
    const int hovered = row >= 0 && rows_[static_cast<std::size_t>(row)].isApp ? row : -1;
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
    if (hovered_ < 0) return;
    const Row& hoveredRow = rows_[static_cast<std::size_t>(hovered_)];
    // The same two conditions decide whether the button is painted and whether a press on it
    // quits.
    if (AppListRules::offersGroupQuit(*apps_[hoveredRow.app], ownUID()) &&
        quitButtonRect(hoveredRow).contains(e->position().toPoint()))
        QToolTip::showText(e->globalPosition().toPoint(),
                           escapedToolTip(AppListRules::quitTooltip(apps_[hoveredRow.app]->name)), this);
}

void AppListView::leaveEvent(QEvent*) {
    // Has to be cleared before the rebuild below, which would otherwise still hold the old order
    // for the pointer.
    pointerInside_ = false;
    hovered_ = -1;
    // The rows held their places for the pointer; now they take the ranked order again.
    rebuild();
}

void AppListView::mousePressEvent(QMouseEvent* e) {
    pointerInside_ = true;
    if (e->button() != Qt::LeftButton) return;
    const int index = rowAt(static_cast<int>(e->position().y()));
    if (index < 0) {
        // Forgets the earlier target, so that a double click beginning outside the rows does not
        // act on a row pressed before.
        pressed_.reset();
        return;
    }
    const Row& row = rows_[static_cast<std::size_t>(index)];
    pressed_ = targetOf(row);
    if (!row.isApp) return;
    // A copy, because the confirmation can run an event loop in which a new snapshot replaces the
    // one that apps_ points into.
    const AppGroup app = *apps_[row.app];
    // The button responds only on the hovered row, where it is drawn. A press at the same spot on
    // another app row toggles that app.
    if (index == hovered_ && AppListRules::offersGroupQuit(app, ownUID()) &&
        quitButtonRect(row).contains(e->position().toPoint())) {
        // Nothing may read row after this call, since rows_ may have been rebuilt while the
        // question was open.
        requestQuit({app, false, asksWindows_});
        return;
    }
    toggle(app.id);
}

void AppListView::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click is about the row pressed first, even when a new sample moved another one under the
    // pointer before the second press.
    std::optional<Target> target = pressed_;
    // Used when there is no remembered press, for example because the first one fell on a divider.
    if (!target) {
        const int index = rowAt(static_cast<int>(e->position().y()));
        if (index < 0) return;
        target = targetOf(rows_[static_cast<std::size_t>(index)]);
    }
    // Qt delivers the second press of a double click here and not to mousePressEvent(). An app row
    // is therefore toggled once by each press and ends as it began, while a process row opens its
    // inspector.
    if (target->process)
        inspect(*target->process);
    else
        toggle(target->appID);
}

void AppListView::contextMenuEvent(QContextMenuEvent* e) {
    const int index = rowAt(e->pos().y());
    if (index < 0) return;
    // The menu acts on the row it was opened on, whatever the samples do while it is open.
    const Row row = rows_[static_cast<std::size_t>(index)];
    const AppGroup app = *apps_[row.app];
    const auto items = row.isApp ? AppListRules::appMenu(app, ownUID())
                                 : AppListRules::processMenu(row.process, platform::ownProcessId(), ownUID());
    QMenu menu(this);
    for (const auto& item : items) {
        if (item.separatorBefore) menu.addSeparator();
        menu.addAction(QString::fromStdString(item.title), this,
                       [this, action = item.action, app, process = row.process, isApp = row.isApp] {
                           act(action, app, isApp ? std::nullopt : std::optional<ProcessSample>(process));
                       });
    }
    // A count and not a flag, because an action chosen here can ask its own question while the
    // menu's call is still running. Closing the inner question then doesn't end the hold early.
    ++asking_;
    menu.exec(e->globalPos());
    --asking_;
}

// An empty process means the menu was opened on an app row. Inspect, pause, resume and copy path
// need a process and do nothing without one.
void AppListView::act(AppListRules::RowAction action, const AppGroup& app,
                      const std::optional<ProcessSample>& process) {
    using A = AppListRules::RowAction;
    switch (action) {
        case A::quit:
        case A::forceQuit:
            if (process)
                requestQuit({*process, action == A::forceQuit, asksWindows_});
            else
                requestQuit({app, action == A::forceQuit, asksWindows_});
            break;
        case A::inspect:
            if (process) inspect(*process);
            break;
        case A::pause:
            if (process) requestPause(*process);
            break;
        case A::resume:
            if (process) resume(*process);
            break;
        case A::reveal: {
            // The path is optional for both kinds of row, and without one nothing is revealed.
            const auto path = process ? process->path : AppListRules::revealPath(app);
            if (path && presenter_.reveal) presenter_.reveal(*path);
            break;
        }
        case A::copyName:
            if (presenter_.copy) presenter_.copy(app.name);
            break;
        case A::copyPath:
            if (process && process->path && presenter_.copy) presenter_.copy(*process->path);
            break;
    }
}

void AppListView::requestQuit(const AppListRules::QuitRequest& request) {
    // Without a way to ask, nothing is quit.
    if (!presenter_.confirm) return;
    ++asking_;
    const bool confirmed = presenter_.confirm(request.title(), request.message(), request.button());
    --asking_;
    if (!confirmed) return;
    // The question and the quit use the same request, so the target is the one named to the user
    // even if the list has changed since.
    const auto outcome = quit(request);
    if (!outcome.done && presenter_.alert)
        presenter_.alert(std::string(AppListRules::quitFailedTitle), outcome.message);
}

// Acts at once without asking; requestQuit() is the path with a question. The target is either a
// process or an app group, and std::get would throw for another kind.
ProcessActions::Outcome AppListView::quit(const AppListRules::QuitRequest& request) {
    const ProcessActions::System& system =
        quitSystem_ != nullptr ? *quitSystem_ : ProcessActions::System::system();
    if (const auto* process = std::get_if<ProcessSample>(&request.target))
        return ProcessActions::quit(*process, request.force, system);
    return ProcessActions::quit(std::get<AppGroup>(request.target), request.force, system);
}

// Follows the same order as requestQuit(): without a confirm callback or a yes nothing is paused,
// and the rows hold their places while the question is open.
void AppListView::requestPause(const ProcessSample& process) {
    if (!presenter_.confirm) return;
    const auto question = AppListRules::pauseConfirmation(process);
    ++asking_;
    const bool confirmed = presenter_.confirm(question.title, question.message, question.action);
    --asking_;
    if (!confirmed) return;
    pause(process);
}

// Pauses without asking. An empty failure means success, which is why the result is its negation;
// a failure is also shown if there is an alert callback.
bool AppListView::pause(const ProcessSample& process) {
    const auto& system = signalSystem_ != nullptr ? *signalSystem_ : AppListRules::SignalSystem::system();
    const auto failure = AppListRules::pause(process, system);
    if (failure && presenter_.alert) presenter_.alert(failure->message, failure->informative);
    return !failure;
}

// Asks no question and shows no alert. The outcome goes back to the caller as the return value.
bool AppListView::resume(const ProcessSample& process) {
    const auto& system = signalSystem_ != nullptr ? *signalSystem_ : AppListRules::SignalSystem::system();
    return AppListRules::resume(process, system);
}

void AppListView::inspect(const ProcessSample& process) {
    if (presenter_.inspect) presenter_.inspect(process.pid, process.name, this);
}

}  // namespace korvista
