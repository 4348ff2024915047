#pragma once

namespace korvista {

class BackgroundQueue;
class Defaults;
class MonitorReader;
class PageRegistry;
class PipelineServices;

// The network page's cards (Wi-Fi around you, Connection quality, and Network quality while a test tool is
// installed) and the Connections page.
void registerNetworkViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          Defaults& defaults, BackgroundQueue& background);

}  // namespace korvista
