#pragma once

#include <QObject>
#include <QString>

class QAction;

namespace korvista {

// The application's one updater. On this system the package manager installs and updates the application,
// so a check tells the user so instead of fetching anything.
class Updates final : public QObject {
    Q_OBJECT
public:
    Updates() = default;

    // Always true: the answer is at hand.
    bool canCheck() const { return true; }
    // What a check tells the user.
    static QString message();
    // What a check shows: the installed version and where a newer one comes from.
    static QString checkText();
    // Shows the check's text in a dialog (when the application has a screen) and returns it.
    QString checkForUpdates();
};

}  // namespace korvista
