#pragma once

#include <QObject>

class QSocketNotifier;

namespace korvista {

// Turns SIGTERM and SIGINT into a clean quit of the Qt event loop: the handler only writes a byte into a
// pipe, and the main thread reads it and quits, so the quit clean-up runs as for any other quit.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether SIGTERM or SIGINT came while the handler was installed. One that comes once the event loop
    // has ended (a restart's quit sequence) is never read from the pipe, so a restart asks this first.
    static bool received();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace korvista
