#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <utility>

#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista {

// Runs `work` on the background queue and hands its result to `apply` on the main thread while `receiver`
// still exists.
template <class Receiver, class Work, class Apply>
void loadOffMain(BackgroundQueue& background, Receiver* receiver, Work work, Apply apply) {
    QPointer<Receiver> self(receiver);
    background.async([self, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, apply = std::move(apply)]() mutable {
                if (self) apply(*self, std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvista
