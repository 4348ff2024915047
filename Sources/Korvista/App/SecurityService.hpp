#pragma once

#include <QObject>
#include <optional>
#include <vector>

#include "Korvista/App/Published.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;

// The security checks the overview's card shows, read at most once a minute. Main thread only.
class SecurityService final : public QObject {
    Q_OBJECT
public:
    // `clock`: none, the system's.
    SecurityService(BackgroundTasks& background, const Clock* clock = nullptr);
    ~SecurityService() override;

    Refreshed<std::vector<SecurityCheck>, SecurityService> checks;
    // Reads the checks again unless they were read within the minute or a read runs; `force` reads anyway.
    void refresh(bool force = false);

private:
    double now() const;

    const Clock* clock_;
    std::optional<double> readAt_;
};

}  // namespace korvista
