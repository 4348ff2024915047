/*
 * Supplies a wrapper that folds bursts of change calls into one redraw, factories for bars,
 * buttons and icon lines, and two small widgets. The factories hand back raw pointers whose
 * lifetime follows the parent passed in, as usual in Qt. Nothing here keeps state, except that the
 * redraw wrapper carries its own flag.
 */
#pragma once

// The small widgets and helpers that the Clean up, Duplicates and System Data tabs draw alike.

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista::CleanupParts {

using namespace StorageWidgets;

// Calls `rebuild` once, on the next turn of the event loop, however many changes ask for it meanwhile.
inline std::function<void()> rebuildLater(QObject* owner, std::function<void()> rebuild) {
    // Shared by pointer because std::function may be copied; the copies and the queued call must
    // all see the same flag.
    auto pending = std::make_shared<bool>(false);
    return [owner, pending, rebuild = std::move(rebuild)] {
        if (*pending) return;
        *pending = true;
        // The owner is the context object, so Qt drops the queued call if the owner is destroyed
        // first. The returned function itself must not be called after that.
        QMetaObject::invokeMethod(
            owner,
            [pending, rebuild] {
                *pending = false;
                // The flag is down before this runs, so a change reported during the redraw queues
                // another one instead of being lost.
                rebuild();
            },
            Qt::QueuedConnection);
    };
}

inline std::string home() {
    return standardizedPath(Paths::home()).string();
}

inline QProgressBar* bar(double fraction, int width, QWidget* parent) {
    auto* b = new QProgressBar(parent);
    b->setRange(0, 1000);
    // The bar has 1000 steps: 0.25 gives 250, and 1.2 is clamped to 1000. A width of 0 or less
    // leaves the width to the layout.
    b->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
    b->setTextVisible(false);
    b->setFixedHeight(6);
    if (width > 0) b->setFixedWidth(width);
    return b;
}

inline QPushButton* prominent(const std::string& text, QWidget* parent) {
    auto* b = button(text, parent);
    b->setDefault(true);
    return b;
}

// A small capsule: "Look first", "Keep", a safety label.
class Badge final : public QWidget {
public:
    Badge(const std::string& text, NamedColor color, double fill, int padX, int padY, QWidget* parent,
          AppFont::Weight weight = AppFont::Weight::medium)
        : QWidget(parent), color_(color), fill_(fill) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(padX, padY, padX, padY);
        row->addWidget(makeLabel(text, ViewFonts::style(AppFont::Style::caption2, weight), color, this));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = pal().named(color_);
        // Only the background is made translucent; the label keeps its full colour.
        c.setAlphaF(static_cast<float>(fill_));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    NamedColor color_;
    double fill_;
};

// A row with a context menu.
class MenuRow final : public QWidget {
public:
    using QWidget::QWidget;
    // Receives global coordinates, as QMenu::exec expects. While it is empty, a right-click does
    // nothing.
    std::function<void(const QPoint&)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (onMenu) onMenu(e->globalPos());
    }
};

inline QWidget* symbolLabel(const std::string& symbol, const std::string& text, AppFont::Style style,
                            NamedColor tint, NamedColor textColor, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, tint, 14, holder));
    row->addWidget(wrapped(text, style, textColor, holder), 1);
    return holder;
}

}  // namespace korvista::CleanupParts
