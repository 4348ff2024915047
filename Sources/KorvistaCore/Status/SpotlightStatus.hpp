#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Startup/ServiceManager.hpp"

namespace korvista {

// Whether the desktop's file indexer (GNOME's tracker, KDE's baloo) indexes, and how much it weighs.
struct SpotlightStatus {
    struct Volume {
        enum class State { on, off, unknown };
        std::string path;
        State state = State::unknown;
        const std::string& id() const { return path; }
        // "the system disk" for "/", else the mount path's last part.
        std::string displayName() const;
        friend bool operator==(const Volume&, const Volume&) = default;
    };
    struct Usage {
        double cpu = 0;
        double disk = 0;
        int count = 0;
        std::string indexer;  // "Tracker" or "Baloo" when all the processes are that one's, else empty
    };

    std::vector<Volume> volumes;
    double cpuPercent = 0;
    double diskRate = 0;
    int processCount = 0;
    std::string indexer;    // as `Usage::indexer`
    bool installed = true;  // some file indexer is installed (or runs)

    static constexpr double indexingThreshold = 25;

    // The home folder's volume: on when tracker's miner is enabled or running in the user's manager (null:
    // none answers) or baloo's Indexing-Enabled is on in `home`'s settings. Empty without a home.
    static std::vector<Volume> readVolumes(const std::string& home, platform::ServiceManager* user,
                                           const platform::FsRoot& root = platform::FsRoot::system());
    static std::vector<Volume> readVolumes();
    // The other platform's indexing tool's listing: "path:" headers, each with an indented state line.
    static std::vector<Volume> parseMdutil(std::string_view output);
    static Usage usage(const std::vector<ProcessSample>& processes);
    // Whether Tracker (or its successor LocalSearch) or Baloo is installed under `root`: their programs or
    // Tracker's user service.
    static bool indexerInstalled(const platform::FsRoot& root = platform::FsRoot::system());
    // The indexer's own reset, run as the user, for the indexers installed here; none when neither is.
    static std::optional<std::vector<std::string>> rebuildCommand();

    // The name of the indexer installed here whose reset `command` runs; empty for an unknown tool.
    static std::string indexerOf(const std::vector<std::string>& command);

    bool isIndexing() const;
    std::vector<Volume> indexedVolumes() const;
    // "Tracker", "Baloo", else "The file indexer": the subject of the texts below.
    std::string indexerTitle() const;
    std::string indexingTitle() const;
    std::string idleTitle() const;
    // What is said when no indexer is installed.
    static constexpr std::string_view notInstalledText = "No file indexer (Tracker, Baloo) is installed";
    friend bool operator==(const SpotlightStatus&, const SpotlightStatus&) = default;
};

}  // namespace korvista
