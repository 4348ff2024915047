/*
 * Declares a model that measures groups of system data through functions passed in its
 * Environment, and the locked flag that stops it. start() sets off a run, observers are notified
 * as progress and the outcome arrive, and the getters give the state to read. After a stopped run
 * groups() and measuredAt() still hold the previous result.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"

namespace korvista {

// The System Data measurement: at most one at a time off the main thread, the last result kept for the
// process. Only measures; changes no file. Every member is for the main thread.
class SystemDataModel {
public:
    using Task = std::function<void()>;

    // Shared by the main thread, which sets it, and the background task, which polls it; the lock
    // keeps the two from racing.
    class CancelFlag {
    public:
        void set(bool value);
        bool value() const;

    private:
        mutable std::mutex lock_;
        bool value_ = false;
    };

    struct Environment {
        std::function<void(Task)> main;
        std::function<void(Task)> background;
        // Called on the background task; the first argument tells it when to stop, the second
        // takes a fraction and a name.
        std::function<std::vector<SystemDataBreakdown::Group>(const SystemDataBreakdown::IsCancelled&,
                                                              const SystemDataBreakdown::Progress&)>
            measure;
        std::function<double()> now;
    };

    explicit SystemDataModel(Environment environment);
    ~SystemDataModel();
    SystemDataModel(const SystemDataModel&) = delete;
    SystemDataModel& operator=(const SystemDataModel&) = delete;

    const std::optional<std::vector<SystemDataBreakdown::Group>>& groups() const { return groups_; }
    bool measuring() const { return measuring_; }
    double progress() const { return progress_; }
    const std::string& current() const { return current_; }
    const std::optional<double>& measuredAt() const { return measuredAt_; }
    CancelFlag& cancelFlag() { return *cancelFlag_; }
    ModelObservers& observers() { return observers_; }

    void start();
    // Requests the stop and returns: measuring() stays true until the measurement ends and its
    // completion runs on the main thread.
    void stop() { cancelFlag_->set(true); }

private:
    Environment env_;
    // Tasks keep weak references to this, which expire when the model is destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::vector<SystemDataBreakdown::Group>> groups_;
    bool measuring_ = false;
    double progress_ = 0;
    std::string current_;
    // Set together with groups_, so both are empty until a first run ends without a stop.
    std::optional<double> measuredAt_;
    std::shared_ptr<CancelFlag> cancelFlag_ = std::make_shared<CancelFlag>();
    ModelObservers observers_;
};

}  // namespace korvista
