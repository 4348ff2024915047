#include "Korvista/App/Updates.hpp"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

namespace korvista {

QString Updates::message() {
    return QStringLiteral("Updates to Korvista come through the system's package manager.");
}

QString Updates::checkForUpdates() {
    const QString text = message();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Check for Updates"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return text;
}

QAction* Updates::makeCheckForUpdatesAction(QObject* parent) {
    auto* action = new QAction(QStringLiteral("Check for Updates\u2026"), parent);
    action->setEnabled(canCheck());
    connect(action, &QAction::triggered, this, [this] { checkForUpdates(); });
    return action;
}

}  // namespace korvista
