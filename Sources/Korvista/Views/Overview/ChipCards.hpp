#pragma once

namespace korvista {

class Monitor;
class PageRegistry;

// Registers the processor page's "CoreTypeCard" and the memory page's "NeuralEngineCard"; both follow the
// live snapshot.
void registerChipCards(PageRegistry& pages, Monitor& monitor);

}  // namespace korvista
