#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "KorvistaCore/Events/CrashReports.hpp"

namespace korvista {

// The crash and freeze summaries of the last 30 days, shared by the crashes card and the page's diagnosis.
// A refresh scans off the main thread; a scan that finishes after a newer one was stored is dropped.
class CrashStore final : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::vector<CrashSummary> summaries;
        std::string journalProblem;  // why the crashes in the journal are unknown; empty when it was read
        friend bool operator==(const Result&, const Result&) = default;
    };
    using Scan = std::function<Result()>;
    // `scan` runs on `run`; the default reads this user's reports and core dumps.
    explicit CrashStore(std::function<void(std::function<void()>)> run, Scan scan = {});

    const std::vector<CrashSummary>& summaries() const { return result_.summaries; }
    const std::string& journalProblem() const { return result_.journalProblem; }
    bool loaded() const { return loaded_; }
    // Starts a scan; `done` runs on the main thread once it (or a newer one) is stored.
    void refresh(std::function<void()> done = {});
    // A report file opens in its default application; a core dump's journal entry in a read-only window.
    static void show(const std::string& path, const std::function<void(std::function<void()>)>& run);

signals:
    void changed();

private:
    std::function<void(std::function<void()>)> run_;
    Scan scan_;
    Result result_;
    bool loaded_ = false;
    std::uint64_t started_ = 0;
    std::uint64_t stored_ = 0;
};

}  // namespace korvista
