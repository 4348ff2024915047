#pragma once

#include <QCoreApplication>
#include <QThread>
#include <cassert>

namespace korvista {

// True on Qt's main thread, the thread of the application object (and before there is one).
inline bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace korvista

// At the entry of main-thread-confined code: stops a debug or sanitizer build that calls it from another
// thread. Release builds compile it away.
#define KORVISTA_ASSERT_MAIN_THREAD() assert(::korvista::onMainThread())

// At the entry of work that blocks (the history's statements from a view's command): stops a debug or
// sanitizer build that runs it on the main thread.
#define KORVISTA_ASSERT_OFF_MAIN_THREAD() assert(!::korvista::onMainThread())
