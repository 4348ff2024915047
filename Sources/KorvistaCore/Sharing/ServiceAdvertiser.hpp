#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvista {

// What a listener announces on the local network.
struct ServiceAdvertisement {
    std::optional<std::string> name;  // none: this machine's own name
    std::string type;                 // "_korvista._tcp"
    std::map<std::string, std::string> txt;
    std::uint16_t port = 0;
    // Told the name the announcement went out under, which a clash on the network may have changed.
    std::function<void(const std::string& name)> registered;
};

// A running announcement; destroying it withdraws it.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;
};

using ServiceAdvertiserFactory =
    std::function<std::unique_ptr<ServiceAdvertiser>(const ServiceAdvertisement&)>;

// Announces through the Avahi daemon; none when no daemon answers (then nothing is announced).
std::unique_ptr<ServiceAdvertiser> advertiseWithAvahi(const ServiceAdvertisement& advertisement);

}  // namespace korvista
