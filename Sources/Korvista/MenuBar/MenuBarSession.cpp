/*
 * Follows the state of the user's desktop session and turns it into flags and signals. Two bus
 * watches hear sleep, unlock and name changes on their own threads and post the values to this
 * object's thread, where the handlers change state and emit. Slower questions about the lock and
 * the colour scheme run on the background queue and come back through answerOnMain. Members are
 * thus changed on one thread, and readingLocked_ keeps a second lock question from starting while
 * one is out.
 */
#include "Korvista/MenuBar/MenuBarSession.hpp"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <cstdlib>
#include <string>

#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/DesktopBus.hpp"

namespace korvista {

namespace {

// Hands `apply` to the main thread while `session` lives.
template <class Apply>
void answerOnMain(const QPointer<MenuBarSession>& session, Apply apply) {
    // Without an application object there is no event loop to deliver the answer, so it is
    // dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Posted to the application and not to the session, because the session may be deleted on the
    // main thread while the worker is still running. The guarded pointer is tested there, just
    // before the call.
    QMetaObject::invokeMethod(
        app,
        [session, apply = std::move(apply)]() mutable {
            if (session) apply(*session);
        },
        Qt::QueuedConnection);
}

}  // namespace

MenuBarSession::MenuBarSession(BackgroundQueue& background, QObject* parent)
    : QObject(parent), background_(background) {
    // Heard on the watches' threads, handled on this object's. Every session's unlock is heard: this
    // session's path comes with logind's answer below.
    systemSignals_ = std::make_unique<platform::BusSignalWatch>(
        platform::DesktopBus::systemBus(),
        std::vector<platform::BusSignalMatch>{
            {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
             "PrepareForSleep"},
            {"org.freedesktop.login1", "", "org.freedesktop.login1.Session", "Unlock"}},
        [this](const platform::BusSignal& signal) {
            // The watch has two matches, so whatever is not PrepareForSleep is an unlock. The flag
            // is true before the machine sleeps and false after it wakes.
            if (signal.member == "PrepareForSleep") {
                const bool starting = signal.flag(0);
                // The value is copied out first, as `signal` is a reference and the queued call
                // runs after this handler has returned.
                QMetaObject::invokeMethod(
                    this, [this, starting] { prepareForSleep(starting); }, Qt::QueuedConnection);
            } else {
                const QString path = QString::fromStdString(signal.path);
                QMetaObject::invokeMethod(
                    this, [this, path] { sessionUnlocked(path); }, Qt::QueuedConnection);
            }
        });
    sessionSignals_ = std::make_unique<platform::BusSignalWatch>(
        platform::DesktopBus::session(),
        std::vector<platform::BusSignalMatch>{
            {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"}},
        [this](const platform::BusSignal& signal) {
            // The bus sends the name, its old owner and its new owner in that order; an empty
            // owner means there is none on that side.
            const QString name = QString::fromStdString(signal.text(0));
            const QString oldOwner = QString::fromStdString(signal.text(1));
            const QString newOwner = QString::fromStdString(signal.text(2));
            QMetaObject::invokeMethod(
                this, [this, name, oldOwner, newOwner] { nameOwnerChanged(name, oldOwner, newOwner); },
                Qt::QueuedConnection);
        });
    QPointer<MenuBarSession> self(this);
    // Set before the work is queued, so a call to locked() in the meantime does not ask a second
    // time.
    readingLocked_ = true;
    background_.async([self] {
        const std::string path =
            platform::loginSessionOfProcess(platform::DesktopBus::systemBus(), platform::ownProcessId());
        const auto locked = platform::loginSessionLocked(platform::DesktopBus::systemBus(), path);
        const auto scheme = platform::colorSchemePreference(platform::DesktopBus::session());
        answerOnMain(self, [path, locked, scheme](MenuBarSession& s) {
            s.readingLocked_ = false;
            // A hint that could not be read counts as unlocked.
            s.locked_ = locked.value_or(false);
            s.sessionPath_ = QString::fromStdString(path);
            // The shade is taken before and after the new scheme is stored, so the signal goes out
            // on a real change. On a desktop listed in trayIsDark both are true and nothing is
            // emitted.
            const bool wasDark = s.trayIsDark();
            s.colorScheme_ = scheme;
            if (s.trayIsDark() != wasDark) emit s.trayShadeChanged();
        });
    });
}

// Returns the answer already held; the question sent here is answered through the event loop,
// after this call has returned.
bool MenuBarSession::locked() {
    readLocked();
    return locked_;
}

void MenuBarSession::readLocked() {
    // One question at a time; the first is asked with the session's path.
    if (sessionPath_.isEmpty() || readingLocked_) return;
    readingLocked_ = true;
    QPointer<MenuBarSession> self(this);
    background_.async([self, path = sessionPath_.toStdString()] {
        const auto locked = platform::loginSessionLocked(platform::DesktopBus::systemBus(), path);
        answerOnMain(self, [locked](MenuBarSession& s) {
            // Must be cleared whatever the answer, or no later question would be sent.
            s.readingLocked_ = false;
            s.locked_ = locked.value_or(false);
        });
    });
}

bool MenuBarSession::trayIsDark() const {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string current = desktop != nullptr ? desktop : "";
    // A substring search, since the variable can name several desktops at once: "ubuntu:GNOME"
    // matches.
    for (const char* dark : {"GNOME", "Unity", "Pantheon", "ubuntu"})
        if (current.find(dark) != std::string::npos) return true;
    // Once the portal has answered, its value decides alone: 1 is dark, and any other number is
    // light without a look at the palette.
    if (colorScheme_) return *colorScheme_ == 1;
    // The palette belongs to QApplication, so a process with just a core application is taken as
    // light.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    // Lightness runs from 0 to 255, so 127 is dark and 128 is light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// The flag changes before the signal goes out, so a listener that asks asleep() on waking gets
// false.
void MenuBarSession::prepareForSleep(bool starting) {
    asleep_ = starting;
    if (!starting) emit woke();
}

// Unlocks of all sessions arrive here. One that comes before this session's path is known is
// dropped, as there is no telling whose it is.
void MenuBarSession::sessionUnlocked(const QString& path) {
    if (sessionPath_.isEmpty() || path != sessionPath_) return;  // another user's session
    readLocked();  // logind clears its hint once the locker lets go; the retry after the unlock reads it
    emit unlocked();
}

// Just the disappearance of a name counts: an owner before and none after. Items of this process
// are left out by their process id, with a hyphen on both sides so that 42 matches "-42-" but not
// "-142-".
void MenuBarSession::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // Another application's tray item left the tray, so there may be room again.
    if (newOwner.isEmpty() && !oldOwner.isEmpty() &&
        name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-")) &&
        !name.contains(QStringLiteral("-%1-").arg(platform::ownProcessId())))
        emit trayItemQuit();
}

}  // namespace korvista
