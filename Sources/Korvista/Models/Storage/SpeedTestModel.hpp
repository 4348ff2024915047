#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "KorvistaCore/Storage/DiskBenchmark.hpp"

namespace korvista {

// The disk speed test of the disk page: one run at a time, its progress, the last error and the stored list
// of results (newest first). The run belongs to this object, not to a card: a result still lands in the
// stored list after the card has gone. Every member is for the main thread.
class SpeedTestModel {
public:
    using Task = std::function<void()>;

    struct Environment {
        std::function<void(Task)> main;
        std::function<void(Task)> background;
        std::function<std::shared_ptr<DiskBenchmark>()> makeBenchmark;
        std::function<std::optional<std::string>()> load;  // the stored list's bytes, if any
        std::function<void(const std::string&)> save;
        // Told true as a run starts and false once it ended, so the disk alert leaves the test's own
        // traffic out.
        std::function<void(bool running)> diskWork;
    };

    explicit SpeedTestModel(Environment environment);
    ~SpeedTestModel();
    SpeedTestModel(const SpeedTestModel&) = delete;
    SpeedTestModel& operator=(const SpeedTestModel&) = delete;

    bool running() const { return running_; }
    const std::pair<double, std::string>& progress() const { return progress_; }
    const std::optional<std::string>& error() const { return error_; }
    // Read from the stored list when asked for the first time.
    const std::vector<DiskBenchmark::Result>& results();
    ModelObservers& observers() { return observers_; }

    void run();
    void cancel();

private:
    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    std::pair<double, std::string> progress_{0, ""};
    std::optional<std::string> error_;
    std::optional<std::vector<DiskBenchmark::Result>> results_;
    std::shared_ptr<DiskBenchmark> benchmark_;
    ModelObservers observers_;
};

}  // namespace korvista
