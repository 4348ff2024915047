#pragma once

namespace korvista {

class PageRegistry;
struct ViewContext;

// Registers the processor page's "CoreTypeCard" and the memory page's "NeuralEngineCard"; both follow the
// live snapshot.
void registerChipCards(PageRegistry& pages, const ViewContext& context);

}  // namespace korvista
