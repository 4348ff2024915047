/*
 * Looks the program's login item up anew for each call, so no state is cached here.
 */
#include "Korvista/App/LoginItemService.hpp"

#include "Platform/Desktop/LoginItem.hpp"

namespace korvista {

bool LoginItemService::opensAtLogin() const {
    const auto item = platform::LoginItem::forThisProgram();
    return item && item->isEnabled();
}

bool LoginItemService::setOpensAtLogin(bool on) {
    const auto item = platform::LoginItem::forThisProgram();
    if (item) (void)(on ? item->enable() : item->disable());
    // The state is read back because the result of switching is discarded; without an item the
    // answer is false.
    return item && item->isEnabled();
}

}  // namespace korvista
