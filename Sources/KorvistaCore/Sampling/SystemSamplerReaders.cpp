#include "KorvistaCore/Sampling/SystemSampler.hpp"

namespace korvista {

// The readers of this machine's facilities that have samplers of their own. Each is plugged in here as its
// sampler is built; until then it stays empty, and the snapshot field it fills keeps its record default.
SystemSampler::Readers SystemSampler::machineReaders() {
    Readers readers;
    return readers;
}

}  // namespace korvista
