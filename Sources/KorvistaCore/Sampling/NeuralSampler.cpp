/*
 * Adds up what each process's clients hold on the accelerators, so clients of 10 and 20 bytes
 * under one pid give 30.
 */
#include "KorvistaCore/Sampling/NeuralSampler.hpp"

#include "Platform/Graphics/Drm.hpp"

namespace korvista {

NeuralReading readNeuralProcessor(const platform::FsRoot& root) {
    NeuralReading reading;
    reading.present = !platform::accelDevices(root).empty();
    if (!reading.present) return reading;
    for (const auto& client : platform::accelClients(root))
        if (client.bytes > 0) reading.memory[client.pid] += client.bytes;
    return reading;
}

}  // namespace korvista
