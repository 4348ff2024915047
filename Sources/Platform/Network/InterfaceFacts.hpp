#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvista::platform {

// Facts about network interfaces that hold while an interface exists (its kind, whether it sits on
// hardware), read once per interface rather than at every reading, and all read again when the set of
// interfaces changes, as a name can come back as another interface. Safe to share between threads.
template <typename Fact>
class InterfaceFacts {
public:
    // The fact of each of `names` (repeats allowed) by name: `read(name)` where none is kept.
    template <typename Read>
    std::map<std::string, Fact> of(std::vector<std::string> names, Read&& read) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::lock_guard lock(mutex_);
        if (names != names_) {
            names_ = std::move(names);
            facts_.clear();
        }
        for (const auto& name : names_)
            if (!facts_.contains(name)) facts_.emplace(name, read(name));
        return facts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;  // the interfaces of the last reading, sorted, each once
    std::map<std::string, Fact> facts_;
};

}  // namespace korvista::platform
