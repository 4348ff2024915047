#include "Korvista/App/PrivacyService.hpp"

namespace korvista {

PrivacyService::PrivacyService(BackgroundTasks& background) : users(background) {
    timer_.setInterval(2500);
    connect(&timer_, &QTimer::timeout, this, &PrivacyService::refresh);
}

PrivacyService::~PrivacyService() = default;

void PrivacyService::retain() {
    ++holders_;
    if (timer_.isActive()) return;
    refresh();
    timer_.start();
}

void PrivacyService::release() {
    if (holders_ == 0) return;
    if (--holders_ > 0) return;
    timer_.stop();
    users.dropAnswers();  // a read released while it ran is not shown
    users.publishIfChanged({});
}

void PrivacyService::refresh() {
    // A slow read is let finish: a poll that dropped it for the next would never publish one.
    if (users.refreshing()) return;
    users.refresh([] {
        static const auto sources = PrivacyReader::Sources::system();
        PrivacyUsers out;
        out.microphone = PrivacyReader::microphoneUsers(sources);
        out.cameraDevices = PrivacyReader::runningCameras(sources);
        if (!out.cameraDevices.empty()) out.camera = PrivacyReader::cameraCandidates(out.microphone, sources);
        return out;
    });
}

}  // namespace korvista
