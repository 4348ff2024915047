// Gives the outputs of the X server in $DISPLAY an EDID and a variable-refresh flag, as a DRM driver would,
// so the displays card can be captured on Xvfb: korvista_display_properties <edid file> <vrr 0|1>. Run the
// server with -noreset, or it forgets them when this program leaves.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Support/RandrProperties.hpp"

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (argc != 3 || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=... korvista_display_properties <edid file> <vrr 0|1>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> edid{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    if (edid.empty()) {
        std::fprintf(stderr, "%s: no EDID read\n", argv[1]);
        return 1;
    }
    const int changed = korvista::test::RandrProperties(display).set(edid, std::string(argv[2]) == "1");
    std::printf("%d output(s)\n", changed);
    return changed > 0 ? 0 : 1;
}
