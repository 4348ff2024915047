#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace korvista {

// A main-window page that the main window is asked to show, by its sidebar key ("storage", "alerts",
// "metric:cpu"): the window opener, a notification click and the pages write it, the main window shows the
// page and clears the request. Main thread only.
class PageRequest final : public QObject {
    Q_OBJECT
public:
    const std::optional<std::string>& page() const { return page_; }
    // Tells the window only when the request changes.
    void set(std::optional<std::string> page);

signals:
    void changed();

private:
    std::optional<std::string> page_;
};

}  // namespace korvista
