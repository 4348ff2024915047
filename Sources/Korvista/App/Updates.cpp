/*
 * Answers an update check with text alone and fetches nothing. checkForUpdates takes its wording
 * from checkText and returns it whether or not a dialog was shown; message is a separate, shorter
 * sentence.
 */
#include "Korvista/App/Updates.hpp"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

namespace korvista {

QString Updates::message() {
    return QStringLiteral("Updates to Korvista come through the system's package manager.");
}

QString Updates::checkText() {
    // More than the pane's line beneath the button: which version is here and where a newer one comes from.
    const QString version = QCoreApplication::applicationVersion();
    // Version 2.1 gives "Korvista 2.1 is installed."; an unset version gives "This version of
    // Korvista is installed."
    return (version.isEmpty() ? QStringLiteral("This version of Korvista")
                              : QStringLiteral("Korvista %1").arg(version)) +
           QStringLiteral(
               " is installed. Korvista does not download updates itself: your system's software "
               "updater or package manager installs a newer version when one is published.");
}

QString Updates::checkForUpdates() {
    const QString text = checkText();
    // Message boxes need a QApplication; exec blocks until the box is closed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Check for Updates"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return text;
}

}  // namespace korvista
