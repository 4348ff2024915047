/*
 * Runs a disk benchmark on a background task and brings its progress and outcome back to the main
 * thread, where the model's state is changed. The tasks sent back first lock a weak reference to
 * alive_, since the model may be destroyed while a run is under way. A run that reports back
 * leaves either a new stored result or an error text.
 */
#include "Korvista/Models/Storage/SpeedTestModel.hpp"

#include <variant>

#include "Korvista/Models/Storage/CleanupRules.hpp"

namespace korvista {

SpeedTestModel::SpeedTestModel(Environment environment) : env_(std::move(environment)) {}

SpeedTestModel::~SpeedTestModel() {
    *alive_ = false;
    // A quit stops the test, so its file is removed.
    if (benchmark_) benchmark_->cancel();
}

const std::vector<DiskBenchmark::Result>& SpeedTestModel::results() {
    if (!results_) results_ = DiskCardRules::decodeResults(env_.load ? env_.load() : std::nullopt);
    return *results_;
}

void SpeedTestModel::run() {
    if (running_) return;
    // Loads the stored list now, because the completion below dereferences results_.
    results();
    benchmark_ = env_.makeBenchmark();
    running_ = true;
    error_.reset();
    if (env_.diskWork) env_.diskWork(true);
    observers_.notify();
    // The task keeps its own references, so the benchmark and the callbacks stay usable if the
    // model goes first.
    const auto benchmark = benchmark_;
    const auto env = env_;
    const std::weak_ptr<bool> alive = alive_;
    env_.background([this, env, benchmark, alive] {
        auto outcome =
            benchmark->run(DiskCardRules::testBytes, [this, env, alive](double f, const std::string& phase) {
                env.main([this, alive, f, phase] {
                    if (!alive.lock()) return;
                    progress_ = {f, phase};
                    observers_.notify();
                });
            });
        env.main([this, env, alive, outcome = std::move(outcome)] {
            if (!alive.lock()) return;
            if (const auto* result = std::get_if<DiskBenchmark::Result>(&outcome)) {
                results_ = DiskCardRules::withResult(*results_, *result);
                if (env.save) env.save(DiskCardRules::encodeResults(*results_));
            } else {
                error_ = std::get<DiskBenchmark::Failure>(outcome).description();
            }
            running_ = false;
            if (env.diskWork) env.diskWork(false);
            observers_.notify();
        });
    });
}

// Asks the benchmark to stop; running_ stays true until the outcome reaches the main thread.
void SpeedTestModel::cancel() {
    if (benchmark_) benchmark_->cancel();
}

}  // namespace korvista
