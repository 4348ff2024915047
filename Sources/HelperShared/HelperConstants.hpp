#pragma once

#include <cstddef>
#include <string_view>

// What the application and the privileged helper agree on: where the helper is reached and installed, the
// protocol version and the limits of one connection.
namespace korvista::HelperConstants {

// The service's name: the stem of its systemd units and of its socket.
inline constexpr std::string_view machService = "at.quorvel.korvista.helper";
// The protocol version the helper answers to {"op":"version"}: what the two sides speak, not the build's.
inline constexpr std::string_view version = "1";

inline constexpr std::string_view socketUnit = "at.quorvel.korvista.helper.socket";
inline constexpr std::string_view serviceUnit = "at.quorvel.korvista.helper.service";
inline constexpr std::string_view socketPath = "/run/at.quorvel.korvista.helper.sock";
// Where the installer puts the root-owned copy of the helper that the service runs, its units and the list
// of users (besides root) who may ask it.
inline constexpr std::string_view installFolder = "/usr/local/libexec/korvista";
inline constexpr std::string_view programName = "KorvistaHelper";
inline constexpr std::string_view unitFolder = "/etc/systemd/system";
inline constexpr std::string_view allowFile = "/etc/korvista/helper.allow";

// The helper the socket started ends once no client has asked for this long (never in the middle of a
// client's readings); the socket starts it again on the next connection. One started on a socket of its own
// serves until it is stopped, as nothing would start it again.
inline constexpr double quietSeconds = 600;
// Pids looked at per request; the rest are ignored, so the application asks for more in several requests.
inline constexpr std::size_t maxPids = 5000;
// Connection limits: a request above this size (the largest request there is: maxPids of the longest pids)
// and a client silent this long before, inside or after a request are dropped; a connection that has had its
// answers is closed after `idleSeconds` without a new request (the application asks every few seconds and
// connects again when it finds its connection closed). The places are shared between users: when all are
// taken, the user who holds the most gives one up. Time is shared too: users have turns of at most
// `turnSeconds` each, a large request going on over several.
inline constexpr std::size_t maxRequestBytes = std::string_view(R"({"op":"usage","pids":[]})").size() +
                                               maxPids * std::string_view("-2147483648,").size() - 1;
inline constexpr double silenceSeconds = 2;
inline constexpr double idleSeconds = 10;
inline constexpr std::size_t maxConnections = 16;
inline constexpr double turnSeconds = 0.005;
// Connections waiting to be taken, for the socket unit (Backlog=) and the helper's own socket alike.
inline constexpr int listenBacklog = 64;
// How long the application waits for one call: connecting, sending and the replies together, for a call of
// up to `callTimeoutPids` pids. A larger call waits longer in proportion: the helper reads each process in
// some tens of microseconds, several times that on a loaded machine.
inline constexpr double callTimeoutSeconds = 0.5;
inline constexpr std::size_t callTimeoutPids = 2500;
// Ended processes: the helper hears the kernel's records from the first "ended" request on, while some client
// asked within the last `endedListenSeconds`, and keeps the last `maxEndedRecords` of them for its clients.
// A reply holds at most `endedReplyRecords` (some hundred kilobytes, made, sent and read in milliseconds)
// and says whether more wait: a client behind asks again, in the same take while its time allows.
inline constexpr std::size_t maxEndedRecords = 65536;
inline constexpr std::size_t endedReplyRecords = 8192;
inline constexpr double endedListenSeconds = 60;
static_assert(quietSeconds >= endedListenSeconds);
// The client's pause after failures in a row when nothing listens on the socket (a try costs nothing then),
// and after failed "ended" calls whatever the failure: a reading or two, so a helper that starts or comes
// back is used within a few readings.
inline constexpr double shortPauseSeconds = 2;
// A reply holds at most maxPids records of a few hundred bytes each.
inline constexpr std::size_t maxReplyBytes = 64 * 1024 * 1024;

}  // namespace korvista::HelperConstants
