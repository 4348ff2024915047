#include "Korvista/App/DesktopActions.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"

namespace korvista {

namespace {

constexpr const char* kPreviewer = "org.gnome.NautilusPreviewer";
constexpr const char* kPreviewerPath = "/org/gnome/NautilusPreviewer";

// A file's URI as the desktop's services take it: every byte of the name outside the unreserved set
// percent-encoded as it is, so a name that is not UTF-8 keeps its bytes rather than becoming replacement
// characters.
std::string fileURI(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return "file://" + bytes.toPercentEncoding("/").toStdString();
}

// Hands the answer to the main thread; the work copies what it uses, so it may outlive the actions.
void answerOnMain(const std::function<void(bool)>& answered, bool answer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!answered || app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [answered, answer] { answered(answer); }, Qt::QueuedConnection);
}

}  // namespace

DesktopActions::DesktopActions(BackgroundTasks& background, platform::DesktopBus bus)
    : background_(background), bus_(std::move(bus)) {}

DesktopActions::~DesktopActions() = default;

void DesktopActions::reveal(const std::string& path, std::function<void(bool shown)> answered) {
    KORVISTA_ASSERT_MAIN_THREAD();
    background_.async([bus = bus_, uri = fileURI(path), answered = std::move(answered)] {
        const bool shown = platform::showItemInFileManager(bus, uri);
        answerOnMain(answered, shown);
    });
}

void DesktopActions::checkPreviewer(std::function<void(bool available)> answered) {
    KORVISTA_ASSERT_MAIN_THREAD();
    background_.async([bus = bus_, answered = std::move(answered)] {
        answerOnMain(answered, platform::busNameActivatable(bus, kPreviewer));
    });
}

void DesktopActions::preview(const std::string& path, std::function<void(bool shown)> answered) {
    KORVISTA_ASSERT_MAIN_THREAD();
    background_.async([bus = bus_, uri = fileURI(path), answered = std::move(answered)] {
        answerOnMain(answered, platform::showFilePreview(bus, kPreviewer, kPreviewerPath, uri));
    });
}

}  // namespace korvista
