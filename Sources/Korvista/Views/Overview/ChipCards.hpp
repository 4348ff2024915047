#pragma once

namespace korvista {

class MonitorReader;
class PageRegistry;

// Registers the processor page's "CoreTypeCard" and the memory page's "NeuralEngineCard"; both follow the
// live snapshot.
void registerChipCards(PageRegistry& pages, MonitorReader& monitor);

}  // namespace korvista
