/*
 * Declares the Wi-Fi scan card, whose widgets are rebuilt from the result, error and flags kept
 * below.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

namespace korvista {

class BackgroundQueue;
class MonitorReader;

class WiFiScanCard final : public Card {
    Q_OBJECT
public:
    WiFiScanCard(MonitorReader& monitor, BackgroundQueue& background, QWidget* parent = nullptr);
    void scanTapped();

private:
    void rebuild();
    void refreshLive();
    MonitorReader& monitor_;
    BackgroundQueue& background_;
    QWidget* controls_;
    QWidget* content_;
    // Lines updated between scans, each with its label. The pointers are not owned and hold only
    // until the next rebuild().
    std::vector<std::pair<StatLine*, std::string>> liveRows_;
    std::optional<WiFiScanResult> result_;
    bool scanning_ = false;
    std::optional<std::string> error_;
    // Set in the constructor and not changed afterwards.
    bool isSample_ = false;
};

}  // namespace korvista
