#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Korvista/Models/Notch/NotchControl.hpp"
#include "Korvista/Models/Notch/NotchModel.hpp"

class QTimer;
class QVariantAnimation;

namespace korvista {

class DiagnosisServices;
class PipelineServices;
class MonitorReader;
class Defaults;

// The black shape hanging from the notch, with the hint or the live values in it. Always dark. A click on a
// value or a hint calls `open` with its page; anywhere else in the live values opens the overview.
class NotchRootView final : public QWidget {
public:
    using Open = std::function<void(const std::string& page)>;
    NotchRootView(const NotchModel& model, const MonitorReader& monitor, Open open,
                  QWidget* parent = nullptr);

    // The model's mode changed: the outline moves to the new mode's size and radii, with a spring that
    // overshoots a little when growing and none when shrinking.
    void modeChanged(bool animated, bool expanding);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Target {
        QRectF rect;
        std::string page;
    };
    void paintHint(QPainter& p, const QRectF& body, const NotchHint& hint);
    void paintExpanded(QPainter& p, const QRectF& body);

    const NotchModel& model_;
    const MonitorReader& monitor_;
    Open open_;
    NotchSize fromSize_, toSize_;
    NotchShape fromShape_, toShape_;
    double progress_ = 1;  // 0 → 1 from the previous outline to the current one
    double contentOpacity_ = 1;
    QVariantAnimation* animation_ = nullptr;
    std::vector<Target> targets_;
};

// The panel window: frameless, on top, never focused, reporting the pointer entering and leaving.
class NotchPanel final : public QWidget {
public:
    explicit NotchPanel(QWidget* content);
    std::function<void(bool inside)> onHover;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The one owner of the notch panel: the screens and the switch decide whether it shows; the monitor's
// snapshots feed its hints. Main thread only.
class NotchController {
public:
    NotchController(const MonitorReader& monitor, PipelineServices& pipeline, DiagnosisServices& diagnosis,
                    Defaults& defaults, std::function<void(const std::string& page)> openMain);
    ~NotchController();

    // Once: follows the screens, observes the monitor (after the observers added before), shows the panel
    // when there is a notch, and starts the demo when KORVISTA_NOTCH_DEMO asks for it.
    void start(MonitorReader& monitor);
    void refresh();
    NotchControl& control() { return *control_; }
    QWidget* panel() const { return panel_; }

    // The screens as the desktop reports them. No Linux display interface reports a notch, a top inset or
    // the usable areas beside it, so every screen comes without them.
    static std::vector<NotchScreen> screens();
    static bool notchExists();

    // notch-hover.png and notch-hint.png, drawn offscreen over a menu-bar backdrop at the size every
    // non-idle mode fits in; needs no running controller.
    static void renderSnapshots(const std::string& folder, const MonitorReader& monitor);

    // For tests: replaces the screen source.
    void setScreenSourceForTests(std::function<std::vector<NotchScreen>()> source);

private:
    NotchTriggerInput triggerInput() const;
    void runDemoIfRequested();

    const MonitorReader& monitor_;
    PipelineServices& pipeline_;
    DiagnosisServices& diagnosis_;
    Defaults& defaults_;
    std::function<void(const std::string&)> openMain_;
    std::function<std::vector<NotchScreen>()> screens_;
    std::unique_ptr<NotchControl> control_;
    NotchPanel* panel_ = nullptr;
    NotchRootView* root_ = nullptr;
    bool started_ = false;
    std::unique_ptr<QObject> context_;  // owns the timers and connections
};

// The Notch section closing the Menu Bar pane: the switches, or the note on a computer without a notch.
class NotchSettingsSection final : public QWidget {
public:
    NotchSettingsSection(Defaults& defaults, std::function<void()> refresh,
                         std::function<bool()> hasNotch = &NotchController::notchExists,
                         QWidget* parent = nullptr);

    static constexpr const char* noNotchNote = "This computer has no notch, or its built-in display is off.";

private:
    void rebuild();

    Defaults& defaults_;
    std::function<void()> refresh_;
    std::function<bool()> hasNotch_;
    QWidget* body_ = nullptr;
    bool shownNotch_ = false;
};

}  // namespace korvista
