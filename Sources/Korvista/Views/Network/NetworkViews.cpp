/*
 * Gives the page registry factories for the network cards and the connections page. Registering
 * builds no widget: a factory makes a new one when it is called, or returns a null pointer when
 * the machine lacks what the card needs. The snapshot passed to the card factories goes unused, as
 * the cards work from the services captured here.
 */
#include "Korvista/Views/Network/NetworkViews.hpp"

#include <cstdlib>
#include <string>

#include "Korvista/Views/Network/ConnectionQualityCard.hpp"
#include "Korvista/Views/Network/ConnectionsView.hpp"
#include "Korvista/Views/Network/NetworkQualityCard.hpp"
#include "Korvista/Views/Network/WiFiScanCard.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "KorvistaCore/Network/NetworkQuality.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista {

void registerNetworkViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          Defaults& defaults, BackgroundQueue& background) {
    // The factories capture the services by reference, so the services must outlive the last call
    // of a factory.
    pages.registerCard("WiFiScanCard",
                       [&monitor, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
                           // No wireless interface, nothing to scan: no card and no Scan button.
                           if (!WiFiScanRules::sampleRequested(
                                   std::getenv(std::string(WiFiScanRules::sampleVariable).c_str())) &&
                               !platform::hasWirelessInterface())
                               return nullptr;
                           // Reached with a wireless interface, or without one when the
                           // environment variable asks for the sample.
                           return new WiFiScanCard(monitor, background, parent);
                       });
    pages.registerCard(
        "ConnectionQualityCard",
        [&pipeline, &defaults, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
            return new ConnectionQualityCard(pipeline, defaults, background, parent);
        });
    // Linux has no quality test of its own: the card shows only while a test tool is installed.
    pages.registerCard("NetworkQualityCard",
                       [&defaults, &background](const SystemSnapshot&, QWidget* parent) -> QWidget* {
                           // Checked at each call rather than at registration, so the answer
                           // belongs to the moment the card is built.
                           if (NetworkQuality::toolPath().empty()) return nullptr;
                           return new NetworkQualityCard(defaults, background, parent);
                       });
    pages.registerPage("connections", [&monitor, &defaults, &background](QWidget* parent) -> QWidget* {
        return new ConnectionsView(monitor, defaults, background, parent);
    });
}

}  // namespace korvista
