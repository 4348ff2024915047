#include "Korvista/Sharing/ShareServer.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "Korvista/App/Monitor.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"

namespace korvista {

ShareServer::ShareServer(Defaults& defaults, const Monitor& monitor) {
    ThisMac::setAppVersion(QCoreApplication::applicationVersion().toStdString());
    ShareServerCore::Options options;
    options.environment = ShareServerCore::Environment::fromProcess();
    options.defaults = &defaults;
    options.snapshot = [&monitor]() -> std::optional<SystemSnapshot> {
        if (monitor.sampleCount() == 0) return std::nullopt;
        return monitor.snapshot();
    };
    // Requests, listener changes and the pairing timer all reach the state on the main thread; work still
    // queued when the core is stopped at quit is dropped there, on the same thread.
    options.dispatch = [alive = alive_](std::function<void()> work) {
        auto* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [alive, work = std::move(work)] {
                if (*alive) work();
            },
            Qt::QueuedConnection);
    };
    core_ = std::make_unique<ShareServerCore>(std::move(options));
    core_->setOnChange([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit changed(); }, Qt::AutoConnection);
    });
}

void ShareServer::start() {
    if (core_) core_->start();
}

void ShareServer::stop() {
    *alive_ = false;
    core_.reset();  // closes the listener and ends the pairing timer
}

}  // namespace korvista
