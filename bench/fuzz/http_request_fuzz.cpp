// libFuzzer target for the share server's request parser, which reads bytes from any peer on the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "KorvistaCore/Sharing/MiniHTTP.hpp"

using namespace korvista;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = MiniHTTP::parseRequest(bytes);
    if (const auto* request = std::get_if<MiniHTTP::Request>(&parsed)) {
        if (size > MiniHTTP::maxRequestSize || request->body.size() > MiniHTTP::maxRequestSize) std::abort();
        for (const auto& [name, value] : request->headers)
            for (const char c : name)
                if (c >= 'A' && c <= 'Z') std::abort();
        (void)request->bearerToken();
        // What the server would parse again after one more read gives the same request.
        const auto again = MiniHTTP::parseRequest(bytes.substr(0, bytes.size()));
        if (!std::holds_alternative<MiniHTTP::Request>(again) ||
            std::get<MiniHTTP::Request>(again) != *request)
            std::abort();
    } else if (std::holds_alternative<std::monostate>(parsed) && size > MiniHTTP::maxRequestSize) {
        std::abort();
    }
    // The client's side reads the same kind of bytes from a peer.
    (void)MiniHTTP::parseResponse(bytes);
    (void)MiniHTTP::dechunk(bytes);
    return 0;
}
