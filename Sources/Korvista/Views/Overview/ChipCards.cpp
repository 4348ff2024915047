#include "Korvista/Views/Overview/ChipCards.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/Models/Overview/ChipCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

using St = AppFont::Style;

namespace {

// The share of performance-core time: blue from the left, the rest teal.
class ShareBar final : public QWidget {
public:
    ShareBar(double share, QWidget* parent) : QWidget(parent), share_(share) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 3, 3);
        p.setClipPath(clip);
        const auto& pal = ViewPalette::current();
        QColor rest = pal.named(NamedColor::teal);
        rest.setAlphaF(0.7f);
        p.fillRect(rect(), rest);
        p.fillRect(QRectF(0, 0, width() * std::clamp(share_, 0.0, 1.0), height()),
                   pal.named(NamedColor::blue));
    }

private:
    double share_;
};

// Rebuilds its rows from every new snapshot.
class LiveCard : public Card {
public:
    LiveCard(MonitorReader& monitor, QWidget* parent) : Card(parent), monitor_(monitor) {
        connect(&monitor_, &MonitorReader::snapshotChanged, this, [this] { rebuild(); });
    }

protected:
    virtual void fill(const SystemSnapshot& snapshot) = 0;
    void rebuild() {
        clearLayout(body());
        fill(monitor_.snapshot());
    }
    QLabel* text(const std::string& t, St style, NamedColor color) {
        auto* l = makeLabel(t, ViewFonts::style(style), color, this);
        l->setWordWrap(true);
        body()->addWidget(l);
        return l;
    }

    MonitorReader& monitor_;
};

class CoreTypeCard final : public LiveCard {
public:
    CoreTypeCard(MonitorReader& monitor, QWidget* parent) : LiveCard(monitor, parent) { rebuild(); }

private:
    void fill(const SystemSnapshot& s) override {
        namespace R = CoreTypeRules;
        const auto layout = R::layout(CoreTopology::current(), s.apps);
        const bool attributed = layout == R::Layout::split;
        body()->addWidget(
            new CardHeader(R::title(layout), "cpu.fill", NamedColor::blue, std::nullopt, std::nullopt, this));
        text(R::explanation(layout), St::caption, NamedColor::secondary);
        const auto busy = R::busy(s.apps, attributed);
        if (busy.empty())
            text(R::emptyText(s.apps, attributed, s.instructionCounting), St::body, NamedColor::secondary);
        const double scale = ViewScale::uiScale();
        for (const auto& app : busy) {
            auto* row = new QWidget(this);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(10);
            h->addWidget(new AppIconView(app, 18, row));
            auto* name = makeLabel(app.name, ViewFonts::style(St::callout), NamedColor::primary, row);
            name->setFixedWidth(static_cast<int>(170 * scale));
            h->addWidget(name);
            if (attributed) {
                h->addWidget(new ShareBar(app.pCoreShare.value_or(0), row), 1);
                auto* share = makeLabel(R::shareText(app), ViewFonts::style(St::callout, std::nullopt, true),
                                        NamedColor::primary, row);
                share->setFixedWidth(static_cast<int>(56 * scale));
                share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                h->addWidget(share);
            } else {
                h->addStretch(1);
            }
            auto* ipc = makeLabel(R::ipcText(app), ViewFonts::style(St::callout, std::nullopt, true),
                                  NamedColor::secondary, row);
            ipc->setFixedWidth(static_cast<int>(70 * scale));
            ipc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            h->addWidget(ipc);
            row->setToolTip(escapedToolTip(R::rowHelp(app, attributed)));
            body()->addWidget(row);
        }
        auto* footer = new QHBoxLayout;
        footer->setSpacing(14);
        if (attributed)
            for (const auto& [label, tint] : {std::pair{"Performance cores", NamedColor::blue},
                                              std::pair{"Efficiency cores", NamedColor::teal}}) {
                footer->addWidget(new SymbolView("square.fill", tint, 10, this));
                footer->addWidget(makeLabel(label, ViewFonts::style(St::caption2), tint, this));
            }
        footer->addStretch(1);
        footer->addWidget(makeLabel(R::footnote(s.instructionCounting), ViewFonts::style(St::caption2),
                                    NamedColor::tertiary, this));
        body()->addLayout(footer);
    }
};

class NeuralEngineCard final : public LiveCard {
public:
    NeuralEngineCard(MonitorReader& monitor, QWidget* parent) : LiveCard(monitor, parent) { rebuild(); }

private:
    void fill(const SystemSnapshot& s) override {
        namespace R = NeuralEngineRules;
        const auto users = R::users(s.apps);
        body()->addWidget(
            new CardHeader(R::title, "brain", NamedColor::pink, R::total(users), std::nullopt, this));
        if (const auto power = R::power(s.chip.aneWatts))
            body()->addWidget(new StatLine("Power", *power, std::nullopt, this));
        if (users.empty()) text(R::emptyText(s.neuralMeasured), St::callout, NamedColor::secondary);
        for (std::size_t i = 0; i < users.size() && i < R::rowLimit; ++i) {
            auto* h = new QHBoxLayout;
            h->setSpacing(10);
            h->addWidget(new AppIconView(users[i], 18, this));
            h->addWidget(makeLabel(users[i].name, ViewFonts::style(St::callout), NamedColor::primary, this),
                         1);
            h->addWidget(makeLabel(Format::memory(users[i].neuralMemory),
                                   ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary,
                                   this));
            body()->addLayout(h);
        }
    }
};

}  // namespace

void registerChipCards(PageRegistry& pages, MonitorReader& monitor) {
    pages.registerCard("CoreTypeCard", [&monitor](const SystemSnapshot&, QWidget* parent) {
        return new CoreTypeCard(monitor, parent);
    });
    pages.registerCard("NeuralEngineCard", [&monitor](const SystemSnapshot&, QWidget* parent) {
        return new NeuralEngineCard(monitor, parent);
    });
}

}  // namespace korvista
