#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <functional>
#include <string>
#include <utility>

#include "Korvista/Models/Components/ViewColors.hpp"

class QFont;
class QIcon;
class QWidget;

namespace korvista {

// The small helpers the diagnosis page's cards share.
namespace DiagnosisWidgets {

// Runs `work` on the main thread while `receiver` exists.
template <typename T>
void onMain(QPointer<T> receiver, std::function<void(T&)> work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, work = std::move(work)] {
            if (receiver) work(*receiver);
        },
        Qt::QueuedConnection);
}

// A symbol beside a text, in one colour: the cards' all-clear and info labels.
QWidget* symbolLabel(const std::string& symbol, const std::string& text, const QFont& font, NamedColor color,
                     QWidget* parent);

QWidget* iconOrSymbol(const QIcon& icon, const std::string& symbol, int size, QWidget* parent);

}  // namespace DiagnosisWidgets

}  // namespace korvista
