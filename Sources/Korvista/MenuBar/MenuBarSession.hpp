#pragma once

#include <QObject>
#include <QString>

namespace korvista {

// What the tray needs to know of the user's session, from logind and the session bus: whether the machine
// is asleep or the screen locked (a fit check then judges nothing), and the moments after which the full
// layout is tried again: a wake from sleep, an unlock, and another application's tray item going away.
// Without a system or session bus nothing is reported and the session counts as awake and unlocked.
class MenuBarSession final : public QObject {
    Q_OBJECT
public:
    explicit MenuBarSession(QObject* parent = nullptr);

    bool asleep() const { return asleep_; }
    // logind's LockedHint of this session; false when it cannot be read.
    bool locked() const;
    // Whether the tray's background is dark: the desktop's colour-scheme preference, and GNOME's panel,
    // which is dark whatever the scheme.
    static bool trayIsDark();

signals:
    void woke();
    void unlocked();
    void trayItemQuit();

private slots:
    void prepareForSleep(bool starting);
    void sessionUnlocked();
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    bool asleep_ = false;
    QString sessionPath_;
};

}  // namespace korvista
