#include "Korvista/Sharing/ShareServer.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"

namespace korvista {

ShareServer::ShareServer(Defaults& defaults, const MonitorReader& monitor) {
    ThisMac::setAppVersion(QCoreApplication::applicationVersion().toStdString());
    ShareServerCore::Options options;
    options.environment = ShareServerCore::Environment::fromProcess();
    options.defaults = &defaults;
    // Listener changes and the pairing timer reach the state on the main thread; work still queued when the
    // core is stopped at quit is dropped there, on the same thread. Requests are answered on the server's
    // thread from the snapshot published below.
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
    // While sharing is on, the monitor's own immutable snapshot is handed over: shared, never copied.
    const auto publish = [this, &monitor] {
        if (core_ && core_->enabled() && monitor.sampleCount() > 0) core_->publish(monitor.sharedSnapshot());
    };
    connect(&monitor, &MonitorReader::snapshotChanged, this, publish);
    connect(this, &ShareServer::changed, this, publish);  // switched on between two snapshots
    core_->setOnChange([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit changed(); }, Qt::AutoConnection);
    });
}

void ShareServer::start() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (core_) core_->start();
}

void ShareServer::stop() {
    KORVISTA_ASSERT_MAIN_THREAD();
    *alive_ = false;
    core_.reset();  // closes the listener and ends the pairing timer
}

}  // namespace korvista
