#pragma once

#include <QDialog>
#include <map>
#include <optional>
#include <string>

#include "Korvista/Models/Processes/ProcessInspector.hpp"

class QCheckBox;
class QStackedWidget;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class Defaults;
class MonitorReader;

// The sheet with everything known about one process. The details are read once, off the main thread; the
// "Right now" section follows the monitor while the sheet is open.
class ProcessInspectorView final : public QDialog {
    Q_OBJECT
public:
    ProcessInspectorView(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                         std::int32_t pid, std::string name, QWidget* parent = nullptr,
                         ProcessInspector::Environment environment = ProcessInspector::Environment::system());

    const std::optional<ProcessDetails>& details() const { return details_; }
    const std::map<std::string, std::string>& hosts() const { return hosts_; }
    // Shows details read elsewhere (tests), as the background read does when it returns.
    void setDetails(ProcessDetails details);

private:
    void build();
    void refreshLive();
    void resolve();

    MonitorReader& monitor_;
    Defaults& defaults_;
    BackgroundQueue& background_;
    std::int32_t pid_;
    std::string name_;
    std::optional<ProcessDetails> details_;
    std::map<std::string, std::string> hosts_;
    QStackedWidget* stack_;
    QVBoxLayout* sections_ = nullptr;
    QWidget* liveSection_ = nullptr;
    QVBoxLayout* liveRows_ = nullptr;
    QCheckBox* resolveBox_ = nullptr;
    std::string liveShape_;
};

}  // namespace korvista
