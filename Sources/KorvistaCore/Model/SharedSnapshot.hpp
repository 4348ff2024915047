#pragma once

#include <memory>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// A snapshot as the sampler hands it on: shared by the pipeline, its queues and the main thread, never
// copied.
using SharedSnapshot = std::shared_ptr<const SystemSnapshot>;

}  // namespace korvista
