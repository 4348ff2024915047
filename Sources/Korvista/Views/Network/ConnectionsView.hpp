/*
 * Declares the page of apps and their connections, which reloads on a timer and draws its list
 * from the fields below.
 */
#pragma once

#include <QCheckBox>
#include <QScrollArea>
#include <QTimer>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

class BackgroundQueue;
class Defaults;
class MonitorReader;

class ConnectionsView final : public QScrollArea {
    Q_OBJECT
public:
    ConnectionsView(MonitorReader& monitor, Defaults& defaults, BackgroundQueue& background,
                    QWidget* parent = nullptr);
    void load();
    const std::vector<ConnectionsRules::AppRow>& rows() const { return byApp_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    MonitorReader& monitor_;
    Defaults& defaults_;
    BackgroundQueue& background_;
    QCheckBox* hostsToggle_;
    QWidget* placeholder_;
    QLabel* placeholderText_;
    Card* list_;
    QTimer timer_;
    // Replaced whole by each load that lands; rows() hands out a reference into it.
    std::vector<ConnectionsRules::AppRow> byApp_;
    // The last finished name lookup, empty until one lands.
    std::map<std::string, std::string> hosts_;
    // Ids of the unfolded apps, kept apart from the rows so they outlast a reload.
    std::set<std::string> expanded_;
    // Tells not read yet from read and found empty.
    bool updated_ = false;
};

}  // namespace korvista
