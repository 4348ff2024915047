#include "Platform/Base/SharedLibrary.hpp"

#include <dlfcn.h>

namespace korvista::platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : soname_ + ": cannot be loaded";
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) {
        // Only the first missing name is told: one is enough to leave the library unused.
        if (error_.empty()) error_ = soname_ + ": no function " + name;
    }
    return found;
}

}  // namespace korvista::platform
