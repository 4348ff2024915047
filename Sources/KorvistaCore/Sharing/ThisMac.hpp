#pragma once

#include <string>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// What this machine tells other machines about itself.
namespace ThisMac {
// The application's version; "dev" until the application sets it.
std::string appVersion();
void setAppVersion(std::string version);
// The machine's display name: the pretty host name (/etc/machine-info), else the host name, else "Computer".
std::string name(const platform::FsRoot& root = platform::FsRoot::system());
}  // namespace ThisMac

}  // namespace korvista
