#pragma once

// The other platform's vocabulary, which no text a person reads on Linux uses, and the few names holding one
// of its words that are kept as written. Every suite that renders texts searches them with this.
#include <regex>
#include <string>
#include <string_view>

namespace korvista::test {

// Its product and place names, and the tools, services and settings a Linux desktop calls by other names
// (the file indexer, startup applications and user services, the data, cache and config folders, the
// taskbar, the backup tools, the system's settings, the keyring, Avahi, ...), its menu bar (the tray here, or
// the desktop's panel), its trackpad, its startup disk and purgeable space, and its "wired" memory (the
// kernel's here; NetworkManager's "Wired connection" is a name Linux gives), and its machine-learning chip
// part and framework (a "neural processor" here), and its reverse-domain names ("com.apple.…"). Case matters:
// "library" and "spotlight_status" (a tool's name) are not the folder and the indexer.
inline const std::regex& otherPlatformWords() {
    static const std::regex words(
        "macOS|OS X|\\bMacs?\\b|\\bMac(Book|mini)|\\biMac|Finder|Spotlight|iCloud|\\bDock\\b|Time Machine|"
        "\\bLibrary\\b|Launch ?(Agent|Daemon)|[Ll]ogin [Ii]tem|System (Settings|Preferences)|FileVault|"
        "Gatekeeper|Keychain|Bonjour|Activity Monitor|Xcode|App Store|Rosetta|Apple|ProMotion|\\bSIP\\b|"
        "XProtect|APFS|\\bkexts?\\b|\\bcloudd\\b|\\bbird\\b|Safari|AirDrop|AirPlay|Find My|\\blaunchd\\b|"
        "launchctl|\\bpmset\\b|RunningBoard|IOReport|powermetrics|Touch ID|Mission Control|Launchpad|"
        "Low Power Mode|Power Nap|Wake for network access|mDNSResponder|Notification Cent(er|re)|Control "
        "Cent(er|re)|[Mm]enu [Bb]ar|[Tt]rackpad|\\bWired\\b(?! connection)|[Ss]tartup disk|Purgeable|"
        "Neural Engine|Core ?ML|com\\.apple");
    return words;
}

// Names that hold one of the words but are not the platform speaking; each is taken out of a text before it
// is searched.
inline constexpr std::string_view keptNames[] = {
    // Processes matched by the cloud-sync rule, named as they run in the evidence of its finding.
    "bird: ",
    "cloudd: ",
    // The kind of a file found on disk, named after the tool that made it (an .xcarchive bundle).
    "Xcode archive",
    // Model names another computer sends about itself, shown as it sent them.
    "MacBook Pro",
    "MacBook Air",
    "Mac mini",
    "Mac Studio",
    "Mac Pro",
    "iMac",
};

// The first of the other platform's words in `text` once the kept names are out, or empty.
inline std::string otherPlatformWord(std::string text) {
    for (const auto name : keptNames)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), " ");
    std::smatch match;
    return std::regex_search(text, match, otherPlatformWords()) ? match.str() : std::string();
}

}  // namespace korvista::test
