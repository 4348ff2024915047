#pragma once

#include <QFont>
#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "Korvista/Models/App/Appearance.hpp"
#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QAction;

namespace korvista {

class AppSignals;
class BackgroundQueue;
class Defaults;
class DesktopActions;
class MonitorReader;
class SamplingControl;
class PageRegistry;
class PageRequest;
class PipelineServices;
class SidebarView;

// The main window: the sidebar of pages beside the selected page, the toolbar (export, settings, status
// line, the metric pages' search field), page requests from the rest of the application and the window's
// visibility for the monitor. Main thread only.
class ContentView final : public QMainWindow {
    Q_OBJECT
public:
    // What the window uses for itself (the sidebar's badges, the status line, the toolbar) and for the pages
    // it builds itself (the overview and the metric pages); the other pages come from the registry. The
    // application context owns every object named here and outlives the window.
    struct Environment {
        MonitorReader& monitor;
        SamplingControl& sampling;
        PipelineServices& pipeline;
        DesktopActions& desktop;
        Defaults& defaults;
        AppSignals& appSignals;
        PageRequest& pageRequest;
        const PageRegistry& pages;
        BackgroundQueue& background;
        // Opens the settings window, on a tab when one is named.
        std::function<void(const std::optional<std::string>& tab)> openSettings;
        // The dashboard copy; none where sharing is not provided.
        std::function<void()> copyDashboard;
        // The snapshot runner renders the pages: the window counts as seen even off screen.
        bool snapshotMode = false;
    };

    explicit ContentView(Environment env, QWidget* parent = nullptr);
    ~ContentView() override;

    SidebarItem selection() const { return selection_.current(); }
    void select(const std::optional<SidebarItem>& item);
    // The page widget in the detail pane (nullptr while the window is not visible).
    QWidget* page() const { return page_; }
    SidebarView* sidebar() const { return sidebar_; }
    QLineEdit* searchFieldForTests() const { return search_; }
    QString statusText() const;
    // What the window reported to the monitor last.
    bool reportedVisibleForTests() const { return visible_; }
    // "Save Share Card": asks where, offering the Downloads folder, then saves the card of the latest
    // snapshot there (saveCard).
    void exportCard(bool dark);
    // Writes the card to `path`; false when it cannot.
    bool saveCard(bool dark, const std::string& path);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void appear();
    void applyRequest();
    void reportVisibility(bool visible);
    void rebuildPage();
    void refreshChrome();
    void applyAccent();
    // Lays the window out again at the text size and density the settings hold now, as a relaunch would:
    // the narrowest window, the toolbar's status line, the sidebar and the page shown.
    void applyTextSize();

    Environment env_;
    MainWindowRules::PageSelection selection_;
    SidebarView* sidebar_;
    QStackedWidget* detail_;
    QWidget* page_ = nullptr;
    std::optional<SidebarItem> pageItem_;
    QLineEdit* search_;
    QAction* searchAction_;
    QLabel* status_;
    bool visible_ = false;
    // The text size and density the window was laid out at.
    double scale_ = 1;
    Density density_ = Density::normal;
};

// The sidebar: the pages by section, each row with its symbol, title and badge.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    SidebarView(MonitorReader& monitor, PipelineServices& pipeline, Defaults& defaults,
                QWidget* parent = nullptr);
    void setSelection(const SidebarItem& item);
    // Reads the pages, the hidden set and the badges again.
    void refresh();
    // Measures the rows again at the current text size; the needed width may then shrink.
    void applyTextSize();
    // The rows shown, in order (keys), and the badge text of a row.
    std::vector<std::string> shownKeysForTests() const;
    std::optional<SidebarPages::Badge> badgeOfForTests(const std::string& key) const;
    // The page titles that do not fit their row at the current width (drawn cut with an ellipsis).
    std::vector<std::string> cutTitles() const;
    // The width at which every title and badge of the rows fits; at one text size it only grows, so a
    // changing badge does not make the sidebar jitter.
    int neededWidth() const { return needed_; }
    // How many rows were measured for the needed width since the sidebar was made.
    int measuredRowsForTests() const { return measured_; }
    QSize sizeHint() const override;

signals:
    void selected(const SidebarItem& item);
    void neededWidthChanged(int width);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    struct Entry {
        bool header = false;
        std::string text;
        SidebarItem::Page page;
        std::optional<SidebarPages::Badge> badge;
        int top = 0;
        int height = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // The fonts of the rows at the current text size, made once per text size: text is measured only when
    // a row's text changed.
    struct Fonts {
        QFont row;
        QFont header;
        QFont badge;
        int rowHeight = 0;
        int rowAscent = 0;
        int headerHeight = 0;
    };
    static Fonts makeFonts();
    QRect rowRect(const Entry& e) const;
    // Where a row's title is drawn, beside its symbol and before its badge.
    QRectF titleRect(const Entry& e) const;
    // The width of `text` in `font`, one of the fonts_ named by `kind`; measured once per text size.
    int advance(const QFont& font, char kind, const std::string& text) const;
    int badgeWidth(const Entry& e) const;
    // The width a row needs to show its title (or header) and badge whole.
    int widthOf(const Entry& e);

    MonitorReader& monitor_;
    PipelineServices& pipeline_;
    Defaults& defaults_;
    std::vector<Entry> entries_;
    SidebarItem selection_;
    Fonts fonts_;
    mutable std::unordered_map<std::string, int> advances_;
    int needed_ = 0;
    int measured_ = 0;
};

}  // namespace korvista
