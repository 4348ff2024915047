/*
 * Runs a measurement on a background task and applies its progress and result on the main thread.
 * The cancel flag is shared by both threads, while the other fields change in start() or in tasks
 * handed to main. Those tasks do nothing once the model is gone.
 */
#include "Korvista/Models/Storage/SystemDataModel.hpp"

namespace korvista {

void SystemDataModel::CancelFlag::set(bool value) {
    std::lock_guard guard(lock_);
    value_ = value;
}

bool SystemDataModel::CancelFlag::value() const {
    std::lock_guard guard(lock_);
    return value_;
}

SystemDataModel::SystemDataModel(Environment environment) : env_(std::move(environment)) {}

SystemDataModel::~SystemDataModel() {
    *alive_ = false;
    // The task holds its own reference to the flag, so a walk still running can read the stop
    // after the model is gone.
    cancelFlag_->set(true);
}

void SystemDataModel::start() {
    if (measuring_) return;
    measuring_ = true;
    progress_ = 0;
    current_.clear();
    // This cannot revive a stopped walk: measuring_ stays true until that walk's completion has
    // run, and start() returns early until then.
    cancelFlag_->set(false);
    observers_.notify();
    const auto env = env_;
    const auto flag = cancelFlag_;
    const std::weak_ptr<bool> alive = alive_;
    env_.background([this, env, flag, alive] {
        auto groups = env.measure([flag] { return flag->value(); },
                                  [this, env, alive](double fraction, const std::string& name) {
                                      env.main([this, alive, fraction, name] {
                                          if (!alive.lock() || !measuring_) return;
                                          // A repeated report wakes no observer; a first report of
                                          // 0 with an empty name equals what start() has set.
                                          if (fraction == progress_ && name == current_) return;
                                          progress_ = fraction;
                                          current_ = name;
                                          observers_.notify();
                                      });
                                  });
        env.main([this, env, flag, alive, groups = std::move(groups)]() mutable {
            if (!alive.lock()) return;
            // A stop that came after the walk still discards its result.
            if (!flag->value()) {
                groups_ = std::move(groups);
                measuredAt_ = env.now();
            }
            measuring_ = false;
            observers_.notify();
        });
    });
}

}  // namespace korvista
