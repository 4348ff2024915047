#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Korvista/Models/Components/ViewColors.hpp"

namespace korvista {

// Where the privileged helper stands, as the helper client last found it. Waiting for approval has no case:
// the administrator password asked at install is the approval.
struct HelperState {
    enum class Kind {
        unavailable,    // no service manager answered; `message` says so
        notInstalled,   // no unit file
        running,        // installed, and the last probe was answered
        notResponding,  // installed, but the helper did not answer
    };
    Kind kind = Kind::notInstalled;
    std::string message;  // unavailable only

    static HelperState unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
    friend bool operator==(const HelperState&, const HelperState&) = default;
};

// The settings section through which the helper is installed, removed and reinstalled.
namespace HelperSectionRules {

inline constexpr std::string_view title = "Exact figures for system processes";
inline constexpr std::string_view explanation =
    "A small helper that runs with administrator rights and only reads what Linux hides from apps about "
    "system processes: their disk reads and writes, memory footprint and program path, and the health log "
    "of NVMe drives. It cannot quit or change anything. Linux asks you to allow it once.";
inline constexpr std::string_view unknownStatus = "Unknown status";

enum class Action { none, install, uninstall, reinstall };

// The state row: a text (with a symbol when the state is a verdict), then, when there is a button, a flexible
// space and the button at the trailing edge.
struct Row {
    std::string text;
    std::optional<std::string> symbol;  // the system's symbol name
    NamedColor color = NamedColor::primary;
    std::optional<std::string> button;
    Action action = Action::none;
    friend bool operator==(const Row&, const Row&) = default;
};

// `restricted` is the current snapshot's count of processes without disk counters of their own or of the
// helper, read each time the row is drawn.
Row row(const HelperState& state, std::int64_t restricted);

// Whether the row shows a figure of the snapshot, so the section redraws with every snapshot.
inline bool followsSnapshots(const HelperState& state) {
    return state.kind == HelperState::Kind::notInstalled;
}

// The error line: the client's last error, unchanged, when there is one.
inline std::optional<std::string> errorLine(const std::optional<std::string>& lastError) {
    if (!lastError || lastError->empty()) return std::nullopt;
    return lastError;
}

}  // namespace HelperSectionRules

}  // namespace korvista
