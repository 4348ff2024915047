#pragma once

#include <cstdint>
#include <map>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// The neural processors Linux reports and the memory each process holds on them.
struct NeuralReading {
    bool present = false;                          // Linux reports at least one neural processor
    std::map<std::int32_t, std::uint64_t> memory;  // pid -> bytes over its clients; holders only
    friend bool operator==(const NeuralReading&, const NeuralReading&) = default;
};

// The processes' descriptors are looked through only where a neural processor is present.
NeuralReading readNeuralProcessor(const platform::FsRoot& root);

}  // namespace korvista
