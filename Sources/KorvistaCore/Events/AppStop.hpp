#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvista {

// A process that the system ended on its own initiative, as read from the system log.
struct AppStop {
    // What kind of process it was; the raw text is what the history stores.
    enum class Kind { app, appService, service, process };

    double date = 0;  // seconds since 1970, with the fraction of the log entry
    std::int32_t pid = 0;
    std::string name;
    std::string identifier;
    std::optional<std::string> hostBundleID;
    Kind kind = Kind::process;
    std::int64_t namespace_ = 0;  // the termination namespace (`namespace` is a C++ keyword)
    std::uint64_t code = 0;       // the termination code

    // Whole seconds, pid, namespace and code joined by ":": two stops of one process with the same
    // termination in the same second share an id.
    std::string id() const;

    friend bool operator==(const AppStop&, const AppStop&) = default;
};

inline constexpr std::array kAppStopKindNames{
    std::pair{AppStop::Kind::app, std::string_view("app")},
    std::pair{AppStop::Kind::appService, std::string_view("appService")},
    std::pair{AppStop::Kind::service, std::string_view("service")},
    std::pair{AppStop::Kind::process, std::string_view("process")},
};

std::string_view toString(AppStop::Kind kind);
// Exactly the four texts, case-sensitive; none for any other.
std::optional<AppStop::Kind> appStopKindFromString(std::string_view text);

}  // namespace korvista
