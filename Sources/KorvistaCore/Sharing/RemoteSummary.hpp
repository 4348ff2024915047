#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

struct SystemSnapshot;

// The document (schema 1) that one machine serves to the machines paired with it: a compact extract of one
// snapshot. Dates are seconds since 1970.
struct RemoteSummary {
    static constexpr std::int64_t schemaVersion = 1;  // written, and the newest read
    static constexpr std::size_t topCount = 5;

    struct Memory {
        std::uint64_t used = 0;
        std::uint64_t total = 0;
        std::string pressure = "normal";
        friend bool operator==(const Memory&, const Memory&) = default;
    };
    struct Disk {
        std::uint64_t free = 0;
        std::uint64_t total = 0;
        double readRate = 0;
        double writeRate = 0;
        friend bool operator==(const Disk&, const Disk&) = default;
    };
    struct Network {
        double inRate = 0;
        double outRate = 0;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct Temperatures {
        std::optional<double> cpu;
        std::optional<double> gpu;
        friend bool operator==(const Temperatures&, const Temperatures&) = default;
    };
    struct Battery {
        double percent = 0;
        bool charging = false;
        bool pluggedIn = false;
        friend bool operator==(const Battery&, const Battery&) = default;
    };
    struct App {
        std::string name;
        double cpu = 0;  // percent of one core, one decimal
        std::uint64_t memory = 0;
        friend bool operator==(const App&, const App&) = default;
    };
    // Raised by decode() for a document of a newer schema: "Newer summary format <n>".
    struct NewerFormat : std::runtime_error {
        std::int64_t schema;
        explicit NewerFormat(std::int64_t schema);
    };

    std::int64_t schema = schemaVersion;
    std::string name;
    std::string model;
    std::string appVersion;
    double date = 0;
    double uptime = 0;
    double cpu = 0;
    std::int64_t cores = 0;
    double load1 = 0;
    Memory memory;
    std::optional<double> gpu;
    Disk disk;
    Network network;
    Temperatures temperatures;
    std::optional<Battery> battery;
    std::string thermal = "nominal";
    std::vector<App> topCPU;
    std::vector<App> topMemory;

    RemoteSummary() = default;
    RemoteSummary(const SystemSnapshot& snapshot, std::string name, std::string model,
                  std::string appVersion);

    // Compact JSON with sorted keys; throws std::domain_error when a number is not finite.
    std::string encoded() const;
    // Throws on bytes that are not JSON, a missing or mistyped field, or NewerFormat.
    static RemoteSummary decode(std::string_view bytes);

    friend bool operator==(const RemoteSummary&, const RemoteSummary&) = default;
};

std::string_view memoryPressureCaseName(std::int64_t rawValue);

void to_json(nlohmann::json& j, const RemoteSummary& s);
void from_json(const nlohmann::json& j, RemoteSummary& s);
void to_json(nlohmann::json& j, const RemoteSummary::App& a);
void from_json(const nlohmann::json& j, RemoteSummary::App& a);
void to_json(nlohmann::json& j, const RemoteSummary::Battery& b);
void from_json(const nlohmann::json& j, RemoteSummary::Battery& b);

}  // namespace korvista
