#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Desktop/BusSignals.hpp"

namespace korvista {

class BackgroundQueue;

// What the tray needs to know of the user's session, from logind and the session bus: whether the machine
// is asleep or the screen locked (a fit check then judges nothing), and the moments after which the full
// layout is tried again: a wake from sleep, an unlock, and another application's tray item going away.
// Without a system or session bus nothing is reported and the session counts as awake and unlocked.
// Questions to logind and the desktop portal go out on the background queue; their answers are kept here.
class MenuBarSession final : public QObject {
    Q_OBJECT
public:
    explicit MenuBarSession(BackgroundQueue& background, QObject* parent = nullptr);

    bool asleep() const { return asleep_; }
    // logind's LockedHint of this session as last read; false until read or when it cannot be read. Each
    // call asks logind again, so the next call has a fresh answer.
    bool locked();
    // Whether the tray's background is dark: GNOME's panel, which is dark whatever the scheme, else the
    // desktop portal's colour-scheme preference once it answered, else the application's palette.
    bool trayIsDark() const;

signals:
    void woke();
    void unlocked();
    void trayItemQuit();
    // The portal's answer made the tray's background dark where it was light, or the other way.
    void trayShadeChanged();

private:
    void prepareForSleep(bool starting);
    void sessionUnlocked(const QString& path);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void readLocked();

    BackgroundQueue& background_;
    bool asleep_ = false;
    bool locked_ = false;
    bool readingLocked_ = false;
    QString sessionPath_;
    std::optional<std::uint32_t> colorScheme_;
    // Last, so their threads end before the rest goes.
    std::unique_ptr<platform::BusSignalWatch> systemSignals_;
    std::unique_ptr<platform::BusSignalWatch> sessionSignals_;
};

}  // namespace korvista
