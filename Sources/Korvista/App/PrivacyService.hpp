#pragma once

#include <QObject>
#include <QTimer>
#include <string>
#include <vector>

#include "Korvista/App/Published.hpp"
#include "KorvistaCore/Status/PrivacyReader.hpp"

namespace korvista {

class BackgroundTasks;

// Who uses the microphone and the camera now.
struct PrivacyUsers {
    std::vector<PrivacyReader::Client> microphone;
    std::vector<std::string> cameraDevices;     // the cameras in use
    std::vector<PrivacyReader::Client> camera;  // the apps that may hold them
    bool cameraInUse() const { return !cameraDevices.empty(); }
    friend bool operator==(const PrivacyUsers&, const PrivacyUsers&) = default;
};

// The microphone and camera users, polled every 2.5 s while a banner holds them and empty otherwise. Main
// thread only.
class PrivacyService final : public QObject {
    Q_OBJECT
public:
    explicit PrivacyService(BackgroundTasks& background);
    ~PrivacyService() override;

    Refreshed<PrivacyUsers, PrivacyService> users;
    void retain();
    void release();

private:
    void refresh();

    int holders_ = 0;
    QTimer timer_;
};

}  // namespace korvista
