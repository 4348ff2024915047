/*
 * Paints the memory bar and the core grid and fills the drives and connection cards of a metric
 * page. The two painted widgets keep the last reading they were given, and their setters compare
 * it with the new one so that a repaint is asked for only where the picture changes. The two cards
 * instead clear their rows and build them again from each reading. The public address stands
 * outside that flow: it is fetched on request on a background queue, comes back through the
 * application's event loop, and lives in a row that rebuilding leaves alone.
 */
#include "Korvista/Views/Overview/DetailCards.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "Korvista/Models/Overview/MetricDetailCards.hpp"
#include "Korvista/Views/Components/ChartDrawing.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace MDC = MetricDetailCards;

// Looked up at each use instead of being stored, so whatever is painted or built next takes its
// colours from the palette that is current at that moment.
const ViewPalette& pal() {
    return ViewPalette::current();
}

// A plain QFrame line is drawn in the WindowText role, which is why the colour goes there. The
// parent may be null when the line is put into a layout that already belongs to a widget, because
// the layout then adopts it.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, pal().separator);
    line->setPalette(p);
    return line;
}

}  // namespace

// MemoryBar

MemoryBar::MemoryBar(const MemoryStats& stats, QWidget* parent) : QWidget(parent), stats_(stats) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MemoryBar::setStats(const MemoryStats& stats) {
    // The old shares have to be worked out before stats_ is overwritten. The new figures are
    // stored even when no repaint follows, so a later paint for another reason, such as a resize,
    // still uses the latest ones.
    const auto before = MDC::memoryShares(stats_);
    const auto after = MDC::memoryShares(stats);
    stats_ = stats;
    // Only the drawn shares matter: the same shares paint the same bar.
    if (before.app != after.app || before.wired != after.wired || before.compressed != after.compressed)
        update();
}

void MemoryBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    // Clipping to a shape with a corner radius of half the height rounds the ends of the whole
    // bar, so the segments can be plain rectangles whatever their widths.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    p.setClipPath(clip);
    const auto shares = MDC::memoryShares(stats_);
    double x = 0;
    const auto segment = [&](double share, NamedColor color) {
        // Each segment takes its share of the full width, then x moves one pixel further to leave
        // a gap. At width 200 with shares 0.3, 0.2 and 0.1 the segments cover 0 to 60, 61 to 101
        // and 102 to 122, and the rest starts at 123. The bounds stop a segment at the right edge
        // and keep its width from going negative once x has passed that edge.
        const double sw = std::max(0.0, std::min(w - x, w * share));
        p.fillRect(QRectF(x, 0, sw, h), pal().named(color));
        x += sw + 1;
    };
    segment(shares.app, NamedColor::purple);
    segment(shares.wired, NamedColor::orange);
    segment(shares.compressed, NamedColor::pink);
    if (x < w) p.fillRect(QRectF(x, 0, w - x, h), pal().named(NamedColor::quaternary));
}

// CoreGrid

namespace {
// These pixel sizes are shared by the height calculation, the cell rectangles and the painting. A
// cell is kBar + 3 + kLetter = 54 high, the 3 being the space between bar and letter, and rows
// start 60 apart.
constexpr int kBar = 40;
constexpr int kGap = 6;
constexpr int kLetter = 11;

int captionHeight() {
    return QFontMetrics(ViewFonts::style(St::caption)).height();
}
int legendHeight() {
    return QFontMetrics(ViewFonts::style(St::caption2)).height();
}
}  // namespace

CoreGrid::CoreGrid(std::vector<double> cores, std::vector<CoreCluster> clusters, QWidget* parent)
    : QWidget(parent), cores_(std::move(cores)), clusters_(std::move(clusters)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(true);
}

// Takes the vectors by value so they can be moved in. There are two paths: a change of the cells
// replaces everything and repaints the grid, and a change of load alone repaints single bars. The
// layout is told about a new geometry only when the number of cores or the presence of the legend
// changes, since the height depends on nothing else here.
void CoreGrid::setCores(std::vector<double> cores, std::vector<CoreCluster> clusters) {
    const bool rowsChange =
        cores.size() != cores_.size() || MDC::showsLegend(clusters) != MDC::showsLegend(clusters_);
    // A new load moves one bar: only the bars whose filled height changed are painted again, unless the
    // cells themselves change (their number, colours or letters).
    if (rowsChange || clusters != clusters_) {
        cores_ = std::move(cores);
        clusters_ = std::move(clusters);
        if (rowsChange) updateGeometry();
        update();
        return;
    }
    // The sizes are equal at this point, so one index serves both vectors. cores_ must keep the
    // old loads until the loop ends, because they are what the new heights are compared with.
    // Loads of 120 and 100 both give a full bar and cause no repaint. The extra pixel around the
    // bar covers its antialiased edges.
    for (std::size_t i = 0; i < cores.size(); ++i) {
        if (barHeight(cores[i]) == barHeight(cores_[i])) continue;
        const QRectF cell = cellRect(static_cast<int>(i), width());
        update(QRectF(cell.left(), cell.top(), cell.width(), kBar).toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    cores_ = std::move(cores);
}

double CoreGrid::barHeight(double load) {
    // Loads outside 0 to 100 are clamped, so a bar never leaves its track: 50 gives 20 pixels, and
    // 130 gives the full 40. setCores() and paintEvent() share this function, which keeps the
    // repaint test in step with what is drawn.
    return std::clamp(load, 0.0, 100.0) * kBar / 100.0;
}

int CoreGrid::rows() const {
    const int columns = MDC::coreColumns(cores_.size());
    // Division rounded up, so a last row that is only partly filled still counts: 10 cores in 8
    // columns give 17 / 8 = 2 rows.
    return static_cast<int>((cores_.size() + static_cast<std::size_t>(columns) - 1) /
                            static_cast<std::size_t>(columns));
}

// The width is ignored because the column count follows from the number of cores; a wider grid
// gets wider cells, not fewer rows. Two rows need the caption height + 6 + 2 * 54 + 6, plus
// another gap and the legend's height when it is shown. This sum has to agree with the positions
// in cellRect().
int CoreGrid::heightForWidth(int) const {
    const int r = rows();
    int h = captionHeight() + kGap + r * (kBar + 3 + kLetter) + std::max(0, r - 1) * kGap;
    if (MDC::showsLegend(clusters_)) h += kGap + legendHeight();
    return h;
}

QSize CoreGrid::sizeHint() const {
    return {300, heightForWidth(300)};
}

QRectF CoreGrid::cellRect(int index, int width) const {
    const int columns = MDC::coreColumns(cores_.size());
    // The gaps are taken off before the width is divided: 300 pixels in 8 columns leave (300 - 42)
    // / 8 = 32.25 per cell, so the second column starts at 38.25. The minimum of 10 keeps the
    // width positive in a very narrow grid, where the cells then run past the right edge.
    const double cellWidth = std::max(10.0, (width - (columns - 1) * kGap) / static_cast<double>(columns));
    const int row = index / columns;
    const int column = index % columns;
    const double y = captionHeight() + kGap + row * (kBar + 3 + kLetter + kGap);
    return {column * (cellWidth + kGap), y, cellWidth, static_cast<double>(kBar + 3 + kLetter)};
}

bool CoreGrid::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // The cells are not widgets of their own, so the one under the pointer is found by testing
        // the same rectangles that are painted, letter included. The text is made from the current
        // load when it is asked for. Over a gap, the caption or the legend no cell matches, and a
        // tip still on screen is hidden.
        for (std::size_t i = 0; i < cores_.size(); ++i)
            if (cellRect(static_cast<int>(i), width()).contains(help->pos())) {
                QToolTip::showText(help->globalPos(),
                                   escapedToolTip(MDC::coreHelp(static_cast<int>(i), cores_[i])), this);
                return true;
            }
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void CoreGrid::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A sample repaints the bars that moved; the rest of the grid is drawn only when asked for.
    const QRect dirty = event->rect();
    const QFont caption = ViewFonts::style(St::caption);
    if (dirty.top() < captionHeight()) {
        p.setFont(caption);
        p.setPen(pal().named(NamedColor::secondary));
        p.drawText(QPointF(0, QFontMetrics(caption).ascent()), QStringLiteral("Cores"));
    }
    QFont letter = ViewFonts::size(9);
    letter.setPixelSize(9);  // a fixed size, whatever the text size
    for (std::size_t i = 0; i < cores_.size(); ++i) {
        const QRectF cell = cellRect(static_cast<int>(i), width());
        // The cell is widened by the same pixel that setCores() adds to its update area, so a bar
        // that was asked for is not skipped because of rounding.
        if (!dirty.intersects(cell.toAlignedRect().adjusted(-1, -1, 1, 1))) continue;
        const QRectF bar(cell.left(), cell.top(), cell.width(), kBar);
        QPainterPath track;
        track.addRoundedRect(bar, 3, 3);
        const double fh = barHeight(cores_[i]);
        QPainterPath fill;
        // The gradient spans the filled part, not the whole track, so the lighter colour sits at
        // the top of the bar at any load. At zero load the path and the colour stops stay empty,
        // and the fill is skipped below.
        QLinearGradient g(0, bar.bottom() - fh, 0, bar.bottom());
        if (fh > 0) {
            fill.addRoundedRect(QRectF(bar.left(), bar.bottom() - fh, bar.width(), fh), 3, 3);
            const QColor c = pal().named(MDC::coreColor(static_cast<int>(i), clusters_));
            g.setColorAt(0, c.lighter(120));
            g.setColorAt(1, c);
        }
        inRowBands(p, bar.adjusted(-1, -1, 1, 1), [&] {
            p.fillPath(track, pal().named(NamedColor::quaternary));
            if (fh > 0) p.fillPath(fill, g);
        });
        p.setFont(letter);
        p.setPen(pal().named(NamedColor::tertiary));
        p.drawText(QRectF(cell.left(), bar.bottom() + 3, cell.width(), kLetter),
                   Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(MDC::coreLetter(static_cast<int>(i), clusters_)));
    }
    // The legend is placed from the bottom edge of the widget, not below the last row, so it stays
    // at the bottom if the layout gives the grid more height than it asked for.
    if (MDC::showsLegend(clusters_) && dirty.bottom() >= height() - legendHeight()) {
        const QFont f = ViewFonts::style(St::caption2);
        const QFontMetrics fm(f);
        p.setFont(f);
        double x = 0;
        const double y = height() - legendHeight();
        for (const auto& c : clusters_) {
            const QColor color = pal().named(MDC::clusterColor(c.kind));
            const int s = fm.ascent();
            const QPixmap square = Symbols::pixmap("square.fill", s, color);
            p.drawPixmap(QRectF(x, y + (fm.height() - s) / 2.0, s, s), square, QRectF(square.rect()));
            const QString text = QString::fromStdString(MDC::legendLabel(c));
            p.setPen(color);
            p.drawText(QPointF(x + s + 4, y + fm.ascent()), text);
            // Moves past the square, the 4 pixels before the text, the text itself and 12 pixels
            // of space before the next entry. Entries stay on one line; nothing wraps here.
            x += s + 4 + fm.horizontalAdvance(text) + 12;
        }
    }
}

// DrivesCard

DrivesCard::DrivesCard(const std::vector<DriveInfo>& drives, QWidget* parent) : Card(parent) {
    body()->addWidget(new CardHeader("Drives", "externaldrive.connected.to.line.below", NamedColor::orange,
                                     std::nullopt, std::nullopt, this));
    // The blocks get a container of their own so that setDrives() can clear them without touching
    // the header, which sits directly in the card's body.
    auto* holder = new QWidget(this);
    blocks_ = new QVBoxLayout(holder);
    blocks_->setContentsMargins(0, 0, 0, 0);
    blocks_->setSpacing(static_cast<int>(body()->spacing()));
    body()->addWidget(holder);
    setDrives(drives);
}

void DrivesCard::setDrives(const std::vector<DriveInfo>& drives) {
    // With no drives the whole card is hidden, header included, and the loop below adds nothing.
    // It shows itself again as soon as a later list has an entry.
    setVisible(!drives.empty());
    clearLayout(blocks_);
    for (const auto& drive : drives) {
        const auto t = MDC::driveTexts(drive);
        auto* block = new QWidget;
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        const QFont body = ViewFonts::style(St::body);
        top->addWidget(new SymbolView(t.symbol, NamedColor::orange, QFontMetrics(body).ascent() + 2, block));
        top->addWidget(
            makeLabel(drive.name, ViewFonts::style(St::body, W::medium), NamedColor::primary, block));
        if (drive.model)
            top->addWidget(
                makeLabel(*drive.model, ViewFonts::style(St::caption), NamedColor::secondary, block));
        top->addStretch(1);
        // Without a health text neither symbol nor label is added. With one, t.smartGood picks the
        // symbol and the colour together: a green seal or a red triangle.
        if (t.smartText) {
            const NamedColor c = t.smartGood ? NamedColor::green : NamedColor::red;
            const QFont caption = ViewFonts::style(St::caption);
            top->addWidget(
                new SymbolView(t.smartGood ? "checkmark.seal.fill" : "exclamationmark.triangle.fill", c,
                               QFontMetrics(caption).ascent() + 1, block));
            top->addWidget(makeLabel(*t.smartText, caption, c, block));
        }
        column->addLayout(top);
        column->addWidget(new UsageBar(t.usedFraction, NamedColor::orange, block));
        auto* bottom = new QHBoxLayout;
        bottom->setSpacing(18);
        for (std::size_t i = 0; i < t.bottom.size(); ++i)
            bottom->addWidget(makeLabel(t.bottom[i], ViewFonts::style(St::caption, std::nullopt, i == 1),
                                        NamedColor::secondary, block));
        bottom->addStretch(1);
        column->addLayout(bottom);
        blocks_->addWidget(block);
    }
}

// NetworkDetailsCard

NetworkDetailsCard::NetworkDetailsCard(const SystemSnapshot& snapshot, BackgroundQueue& background,
                                       QWidget* parent)
    : Card(parent), background_(background) {
    // The same scaled 280 that MetricDetailView::placeChart() counts for this card when it decides
    // how many rows fit; a change here has to be made there too.
    setFixedWidth(static_cast<int>(280 * ViewScale::uiScale()));
    body()->addWidget(
        new CardHeader("Connection", "wifi", NamedColor::teal, std::nullopt, std::nullopt, this));
    auto* holder = new QWidget(this);
    rows_ = new QVBoxLayout(holder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(static_cast<int>(body()->spacing()));
    body()->addWidget(holder);

    // This row is added to the card's body and not to rows_, so rebuild() cannot remove it. A
    // running lookup and an address already found therefore survive new snapshots.
    publicRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(publicRow_);
    row->setContentsMargins(0, 0, 0, 0);
    const QFont callout = ViewFonts::style(St::callout);
    row->addWidget(makeLabel("Public IP", callout, NamedColor::secondary, publicRow_));
    row->addStretch(1);
    lookUpButton_ = new QPushButton(QStringLiteral("Look up"), publicRow_);
    lookUpButton_->setFlat(true);
    lookUpButton_->setCursor(Qt::PointingHandCursor);
    lookUpButton_->setFont(callout);
    QPalette bp = lookUpButton_->palette();
    bp.setColor(QPalette::ButtonText, pal().named(NamedColor::blue));
    lookUpButton_->setPalette(bp);
    lookUpButton_->setToolTip(escapedToolTip(MDC::publicIPHelp(NetworkInfo::kDefaultPublicIPURL)));
    connect(lookUpButton_, &QPushButton::clicked, this, &NetworkDetailsCard::lookUp);
    publicValue_ =
        makeLabel("", ViewFonts::style(St::callout, std::nullopt, true), NamedColor::primary, publicRow_);
    publicValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The button and the value share the right end of the row, with one of them visible at a time;
    // lookUp() swaps them when the answer arrives.
    publicValue_->hide();
    row->addWidget(lookUpButton_);
    row->addWidget(publicValue_);
    body()->addWidget(publicRow_);
    rebuild(snapshot);
}

void NetworkDetailsCard::setSnapshot(const SystemSnapshot& snapshot) {
    rebuild(snapshot);
}

void NetworkDetailsCard::rebuild(const SystemSnapshot& s) {
    // The old rows go first, because everything below is appended. With no interfaces, no Wi-Fi
    // and no gateway the list simply stays empty.
    clearLayout(rows_);
    const QFont callout = ViewFonts::style(St::callout);
    for (const auto& i : s.interfaces) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* icon = new SymbolView(MDC::interfaceSymbol(i.kind), NamedColor::teal,
                                    QFontMetrics(callout).ascent() + 2);
        // The fixed width lines up the names whatever the symbol's shape. With the row spacing of
        // 6 it puts them at 24, the indent used for the note below.
        icon->setFixedWidth(18);
        row->addWidget(icon);
        row->addWidget(makeLabel(MDC::interfaceLabel(i), callout));
        row->addStretch(1);
        auto* address =
            makeLabel(MDC::interfaceAddress(i), ViewFonts::style(St::callout, std::nullopt, true));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(address);
        auto* holder = new QWidget;
        // The labels were made without a parent; installing the layout on the holder gives them
        // one, and adding the holder to rows_ puts it in the card.
        holder->setLayout(row);
        row->setContentsMargins(0, 0, 0, 0);
        rows_->addWidget(holder);
        if (const auto note = MDC::interfaceNote(i)) {
            auto* line = makeLabel(*note, ViewFonts::style(St::caption), NamedColor::secondary);
            line->setContentsMargins(24, 0, 0, 0);  // under the name, past the symbol
            line->setToolTip(escapedToolTip(std::string(MDC::interfaceNoteHelp)));
            rows_->addWidget(line);
        }
    }
    if (s.wifi) {
        rows_->addWidget(divider(nullptr));
        for (const auto& r : MDC::wifiRows(s.wifi)) rows_->addWidget(new StatLine(r.label, r.value));
    }
    if (s.gateway) rows_->addWidget(new StatLine("Router", *s.gateway));
}

void NetworkDetailsCard::lookUp() {
    // One lookup per card: a call while one is running, or after one has ended, does nothing. The
    // check is needed besides the disabled button because the method is public and can be called
    // directly.
    if (fetching_ || publicIP_) return;
    fetching_ = true;
    lookUpButton_->setText(QStringLiteral("Asking\u2026"));
    lookUpButton_->setEnabled(false);
    // The card may be destroyed while the request runs, so the task carries a guarded pointer,
    // which becomes null in that case, and not a bare this.
    QPointer<NetworkDetailsCard> self(this);
    background_.async([self] {
        auto address = NetworkInfo::publicIP(5);
        // Widgets may be touched only on the GUI thread, so the result is queued to the
        // application object, which outlasts the card. The pointer is tested there, right before
        // use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, address] {
                if (!self) return;
                // A failed lookup is stored as text too, so publicIP_ is set either way and the
                // button does not come back.
                self->publicIP_ = address.value_or("Not available");
                self->fetching_ = false;
                setPlainText(self->publicValue_, *self->publicIP_);
                self->lookUpButton_->hide();
                self->publicValue_->show();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvista
