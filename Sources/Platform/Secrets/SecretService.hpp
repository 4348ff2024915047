#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvista::platform {

// Secrets kept by the desktop's Secret Service (org.freedesktop.secrets) over D-Bus, in a plain-algorithm
// session. Each secret is an item whose attributes are "service" and "account".
class SecretService {
public:
    virtual ~SecretService() = default;
    // The secret, or none when there is no such item or it cannot be read (for one, a locked collection).
    virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
    // With data: stores it, updating only the secret of an existing item. Without: deletes the items, true
    // only when there was one to delete. False on any failure.
    virtual bool write(const std::optional<std::string>& data, std::string_view service,
                       std::string_view account, std::string_view label) = 0;
};

// Connects to the Secret Service on the session bus (or on the bus at `address`); none when no bus or no
// service answers within a few seconds. Calls are serialised inside.
std::unique_ptr<SecretService> connectSecretService(const std::string& address = {});

}  // namespace korvista::platform
