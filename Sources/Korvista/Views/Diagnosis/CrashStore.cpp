/*
 * Collects crash summaries through a runner and a scan function given from outside, and opens
 * single reports. A refresh hands a numbered scan to the runner; the result returns through
 * onMain, where only a scan newer than the stored one is kept. The stored result is therefore
 * touched on the main thread alone.
 */
#include "Korvista/Views/Diagnosis/CrashStore.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/App/InstalledApps.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SearchIndexService.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/PageParts.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Diagnosis/DiagnosisWidgets.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using DiagnosisWidgets::onMain;

}  // namespace

CrashStore::CrashStore(std::function<void(std::function<void()>)> run, Scan scan)
    : run_(std::move(run)), scan_(std::move(scan)) {
    // Without a scan of its own the store gets this one. It reads the clock at each scan, so the
    // 30 days move along with a long-running program.
    if (!scan_)
        scan_ = [] {
            const auto scan =
                CrashReports::scan(CrashReports::defaultDirectories(), Clock::system().now(), 30);
            return Result{CrashReports::summarize(scan.reports, Clock::system().now()),
                          JournalProblem::why(scan.coreDumps)};
        };
}

void CrashStore::refresh(std::function<void()> done) {
    const std::uint64_t generation = ++started_;
    QPointer<CrashStore> self(this);
    // The scan function is copied into the task, which therefore doesn't reach into a store that
    // may be deleted meanwhile.
    run_([self, scan = scan_, generation, done = std::move(done)] {
        auto result = scan();
        onMain<CrashStore>(self, [generation, done, result = std::move(result)](CrashStore& store) {
            // A scan that began before the one stored last is older news.
            if (generation > store.stored_) {
                store.stored_ = generation;
                // Worked out before the fields are overwritten. The first result counts as a
                // change even when it is empty and equals the initial one, so listeners learn that
                // loading is over.
                const bool changed = result != store.result_ || !store.loaded_;
                store.result_ = result;
                store.loaded_ = true;
                if (changed) emit store.changed();
            }
            // Also runs when the scan was dropped, so its caller isn't left waiting.
            if (done) done();
        });
    });
}

void CrashStore::show(const std::string& path, const std::function<void(std::function<void()>)>& run) {
    // Tests the start of the path only: "journal:7" goes to the window, "/tmp/journal:7" to the
    // default application.
    if (path.rfind("journal:", 0) != 0) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        return;
    }
    run([path] {
        const auto text = CrashReports::reportText(path);
        // Widgets may only be made on the main thread, while this runs wherever run puts it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [text] {
                auto* window = new QPlainTextEdit;
                // The window has no parent to free it, so closing it does.
                window->setAttribute(Qt::WA_DeleteOnClose);
                window->setReadOnly(true);
                window->setWindowTitle(QStringLiteral("Crash report"));
                window->setFont(ViewFonts::style(St::callout, std::nullopt, false, true));
                window->setPlainText(QString::fromStdString(text.value_or("The report could not be read.")));
                window->resize(720, 560);
                window->show();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvista
