#include "Korvista/Shell/Restart.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "Platform/Base/Log.hpp"

namespace korvista::Restart {

namespace {
bool asked = false;
}

void request() {
    asked = true;
    QCoreApplication::quit();
}

bool requested() {
    return asked;
}

void exec(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    platform::log::error(std::string("Korvista could not start again: ") + std::strerror(errno));
}

}  // namespace korvista::Restart
