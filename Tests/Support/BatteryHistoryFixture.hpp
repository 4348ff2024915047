#pragma once

#include <cmath>
#include <string>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista::test {

// Records six hours of samples, 30 s apart and ending at `now`, through the history's own recording: the
// first three hours on battery with two apps drawing energy, a fan resting at 1,200 rpm that spins up to
// 4,200 rpm from 15 to 10 minutes before `now` while an editor works hard.
inline void recordBatteryHistory(HistoryStore& history, double now) {
    const double start = now - 6 * 3600;
    for (double t = start; t <= now; t += 30) {
        SystemSnapshot s;
        s.date = t;
        s.interval = 30;
        s.cpu.user = 12;
        BatteryStats b;
        const bool unplugged = t < start + 3 * 3600;
        b.isPluggedIn = !unplugged;
        b.isCharging = !unplugged;
        b.percent = unplugged ? 95 - (t - start) / 3600 * 9 : 68 + (t - start - 3 * 3600) / 3600 * 8;
        b.systemPower = unplugged ? 9.5 : 14;
        b.batteryPower = unplugged ? -9.5 : 12;
        s.battery = b;
        const bool spinning = t >= now - 900 && t <= now - 600;
        s.sensors.fans = {{"Left fan", spinning ? 4200.0 : 1200.0, 1200.0, 6000.0}};
        const auto app = [&](const char* id, const char* name, double cpu, double watts) {
            AppGroup a;
            a.id = id;
            a.name = name;
            a.cpuPercent = cpu;
            a.powerWatts = watts;
            return a;
        };
        s.apps = {
            app("/usr/share/applications/org.example.Editor.desktop", "Editor", spinning ? 240 : 20, 4.5),
            app("/usr/share/applications/org.example.Browser.desktop", "Browser", 8, 2.5),
            app("tool:backupd", "backupd", 3, 0.8)};
        history.writer().record(s);
    }
    history.flush();
}

}  // namespace korvista::test
