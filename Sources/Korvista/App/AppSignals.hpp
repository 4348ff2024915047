#pragma once

#include <QObject>
#include <QString>

namespace korvista {

// The application's in-process change signals, delivered on the main thread.
class AppSignals final : public QObject {
    Q_OBJECT
public:
    static AppSignals& shared();

signals:
    // "KorvistaPerformanceChanged": a performance switch changed; the monitor re-reads its options and pace.
    void performanceChanged();
    // "KorvistaMenuBarItemsChanged": the tray items or the presence changed.
    void menuBarItemsChanged();
    // "KorvistaSelectPage": a page of the main window is asked for.
    void selectPage(const QString& page);

private:
    AppSignals() = default;
};

}  // namespace korvista
