#pragma once

namespace korvista {

// This program's own login item. Main thread only.
class LoginItemService final {
public:
    // Whether it opens at login.
    bool opensAtLogin() const;
    // Switches it; a failure leaves it as it is. The answer is the state afterwards.
    bool setOpensAtLogin(bool on);
};

}  // namespace korvista
