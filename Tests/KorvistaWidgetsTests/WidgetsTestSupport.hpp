/*
 * Small helpers shared by the widget tests: one lazily made application object and a linear search
 * for an exact text in a list.
 */
#pragma once

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <vector>

namespace korvista::test {

// One QApplication for the whole suite (offscreen, set by the suite's environment).
inline QApplication& widgetsApp() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "KorvistaWidgetsTests";
        // QApplication keeps references to argc and argv, so both have to live as long as it does.
        static char* argv[] = {name, nullptr};
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline bool contains(const std::vector<QString>& texts, const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace korvista::test
