// App grouping: desktop entries of a captured tree, cgroups of a scripted process table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

constexpr const char* kAppSlice = "/user.slice/user-1000.slice/user@1000.service/app.slice/";

struct Rig {
    platform::FakeProcessSource procs;
    std::shared_ptr<platform::AppEntries> entries = std::make_shared<platform::AppEntries>(
        platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "apps"),
        std::vector<std::string>{"/home/user/.local/share", "/usr/share", "/var/lib/flatpak/exports/share",
                                 "/var/lib/snapd/desktop"});
    AppGrouper grouper{procs, entries};

    // A process sample, with its cgroup in the process table.
    ProcessSample process(std::int32_t pid, std::int32_t ppid, std::uint32_t uid, std::string name,
                          std::optional<std::string> path, std::optional<std::string> cgroup = std::nullopt) {
        procs.add(pid, {std::nullopt, path, {}, {}, std::move(cgroup)});
        ProcessSample s(pid, ppid, uid, std::move(name), std::move(path), 1000 + pid);
        s.cpuPercent = pid;
        s.memory = static_cast<std::uint64_t>(pid) * 1000;
        return s;
    }
};

const AppGroup* groupOf(const std::vector<AppGroup>& groups, std::int32_t pid) {
    for (const auto& g : groups)
        for (const auto& p : g.processes)
            if (p.pid == pid) return &g;
    return nullptr;
}

TEST(AppGrouper, AppUnitsExecutablesAndParentsMakeApps) {
    Rig rig;
    const std::vector<ProcessSample> samples{
        // launched by the desktop into an app scope: the scope decides, whatever the executable
        rig.process(100, 90, 1000, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr",
                    std::string(kAppSlice) + "app-gnome-firefox\\x2desr-4242.scope"),
        rig.process(101, 100, 1000, "Web Content", "/usr/lib/firefox-esr/firefox-esr",
                    std::string(kAppSlice) + "app-gnome-firefox\\x2desr-4242.scope"),
        rig.process(102, 100, 1000, "crashhelper", "/usr/lib/firefox-esr/crashhelper",
                    std::string(kAppSlice) + "app-gnome-firefox\\x2desr-4242.scope"),
        // started from a terminal: its own executable matches an entry's Exec=
        rig.process(200, 150, 1000, "konsole", "/usr/bin/konsole",
                    "/user.slice/user-1000.slice/session-2.scope"),
        // a child of that app without an entry of its own joins through the parent chain
        rig.process(201, 200, 1000, "bash", "/usr/bin/bash", "/user.slice/user-1000.slice/session-2.scope"),
        rig.process(202, 201, 1000, "make", "/usr/bin/make", "/user.slice/user-1000.slice/session-2.scope"),
        // a terminal tab scope inside the terminal app's slice
        rig.process(300, 1, 1000, "zsh", "/usr/bin/zsh",
                    std::string(kAppSlice) + "app-org.gnome.Terminal.slice/vte-spawn-0f1e.scope"),
        // flatpak and snap scopes
        rig.process(400, 1, 1000, "firefox", "/app/lib/firefox/firefox",
                    std::string(kAppSlice) + "app-flatpak-org.mozilla.firefox-77.scope"),
        rig.process(500, 1, 1000, "chrome", "/snap/chromium/2000/usr/lib/chromium-browser/chrome",
                    std::string(kAppSlice) + "snap.chromium.chromium-1b2c3d4e.scope"),
    };
    const auto groups = rig.grouper.group(samples);

    const auto* firefox = groupOf(groups, 100);
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->id, "/usr/share/applications/firefox-esr.desktop");
    EXPECT_EQ(firefox->name, "Firefox ESR");
    EXPECT_EQ(firefox->kind, AppGroup::Kind::app);
    EXPECT_EQ(firefox->bundlePath, firefox->id);
    EXPECT_EQ(firefox->bundleID, "firefox-esr");
    EXPECT_EQ(firefox->mainPID, 100);
    EXPECT_EQ(firefox->processes.size(), 3u);
    EXPECT_EQ(groupOf(groups, 102), firefox);

    const auto* konsole = groupOf(groups, 200);
    ASSERT_TRUE(konsole);
    EXPECT_EQ(konsole->bundleID, "kde-konsole");
    EXPECT_EQ(groupOf(groups, 201), konsole);
    EXPECT_EQ(groupOf(groups, 202), konsole);

    EXPECT_EQ(groupOf(groups, 300)->name, "My Terminal");
    EXPECT_EQ(groupOf(groups, 300)->mainPID, 300);  // no member runs the entry's program: lowest pid
    EXPECT_EQ(groupOf(groups, 400)->bundleID, "org.mozilla.firefox");
    EXPECT_EQ(groupOf(groups, 500)->bundleID, "chromium_chromium");
    EXPECT_EQ(groupOf(groups, 500)->name, "Chromium");
}

TEST(AppGrouper, SystemProcessesFormOneGroupNamedForThePlatform) {
    Rig rig;
    const std::vector<ProcessSample> samples{
        rig.process(1, 0, 0, "systemd", "/usr/lib/systemd/systemd", "/init.scope"),
        rig.process(2, 0, 0, "kthreadd", std::nullopt),
        rig.process(3, 2, 0, "kworker/0:1", std::nullopt),
        rig.process(600, 1, 108, "avahi-daemon", std::nullopt, "/system.slice/avahi-daemon.service"),
        rig.process(601, 1, 65534, "nobody-job", "/usr/bin/job"),
        // a user-id process that runs as a system service
        rig.process(602, 1, 1000, "backup", "/usr/bin/backup", "/system.slice/backup.service"),
        // a system user's daemon outside any session, with no terminal and no shell above it
        rig.process(603, 1, 0, "daemon", "/usr/sbin/daemon"),
    };
    const auto groups = rig.grouper.group(samples);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "system");
    EXPECT_EQ(groups[0].name, AppGroup::systemName());
    EXPECT_EQ(groups[0].kind, AppGroup::Kind::system);
    EXPECT_FALSE(groups[0].bundlePath);
    EXPECT_EQ(groups[0].mainPID, 1);
    EXPECT_EQ(groups[0].processes.size(), samples.size());
}

// An ended process no reading met, below the system's processes: a system user's is the system's, a
// person's is its own program.
TEST(AppGrouper, AnEndedSystemUsersProcessNoReadingMetIsTheSystems) {
    struct Case {
        std::uint32_t uid;
        const char* group;
    };
    for (const auto& c : std::vector<Case>{{0, "system"}, {108, "system"}, {1000, "tool:cron-job"}}) {
        SCOPED_TRACE(c.uid);
        Rig rig;
        const std::vector<ProcessSample> samples{
            rig.process(1, 0, 0, "systemd", "/usr/lib/systemd/systemd", "/init.scope"),
        };
        const std::vector<ProcessSampler::EndedTime> ended{
            {700, 5000, 30, {}, ProcessSampler::EndedTime::Unmet{1, c.uid, "cron-job", std::nullopt}}};
        const auto groups = rig.grouper.group(samples, ended);
        const auto it =
            std::find_if(groups.begin(), groups.end(), [&](const AppGroup& g) { return g.id == c.group; });
        ASSERT_NE(it, groups.end());
        EXPECT_DOUBLE_EQ(it->endedCpuPercent, 30);
    }
}

// A storm of ended processes no reading met, from a few parents under many names in turn (more than are
// placed once and remembered): each goes where its own parent line and name place it, one below another
// ended one through that one's line.
TEST(AppGrouper, AStormOfEndedProcessesGoesEachToItsOwnProgram) {
    Rig rig;
    const std::vector<ProcessSample> samples{
        rig.process(100, 90, 1000, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr",
                    std::string(kAppSlice) + "app-gnome-firefox\\x2desr-4242.scope"),
        rig.process(300, 120, 1000, "zsh", "/usr/bin/zsh"),
    };
    using Unmet = ProcessSampler::EndedTime::Unmet;
    std::vector<ProcessSampler::EndedTime> ended;
    std::map<std::string, double> expected;
    std::int32_t pid = 1000;
    for (int round = 0; round < 3; ++round)
        for (int job = 0; job < 20; ++job) {
            const std::string name = "job" + std::to_string(job);
            const std::int32_t parent = job % 2 == 0 ? 100 : 300;
            const double percent = 1 + job;
            ended.push_back({pid++, 5000, percent, {}, Unmet{parent, 1000, name, std::nullopt}});
            // Below the app's process, whatever its name; else its own program.
            expected[parent == 100 ? "/usr/share/applications/firefox-esr.desktop" : "tool:" + name] +=
                percent;
        }
    // An ended shell under the terminal's shell and its ended child: the child is its own program; one under
    // an ended shell below the app is the app's.
    ended.push_back({2000, 5000, 7, {}, Unmet{300, 1000, "sh", std::nullopt}});
    ended.push_back({2001, 5000, 5, {}, Unmet{2000, 1000, "job1", std::nullopt}});
    ended.push_back({2002, 5000, 3, {}, Unmet{100, 1000, "sh", std::nullopt}});
    ended.push_back({2003, 5000, 2, {}, Unmet{2002, 1000, "job3", std::nullopt}});
    expected["tool:sh"] += 7;
    expected["tool:job1"] += 5;
    expected["/usr/share/applications/firefox-esr.desktop"] += 5;

    const auto groups = rig.grouper.group(samples, ended);
    std::map<std::string, double> got;
    for (const auto& g : groups)
        if (g.endedCpuPercent > 0) got[g.id] = g.endedCpuPercent;
    EXPECT_EQ(got, expected);
}

TEST(AppGrouper, WhatAPersonStartedIsNeverTheSystemsWhoeverRunsIt) {
    Rig rig;
    const auto withTerminal = [&](std::int32_t pid, std::int32_t terminal) {
        platform::ProcessInfo info;
        info.terminal = terminal;
        rig.procs.find(pid)->info = info;
    };
    const auto withArguments = [&](std::int32_t pid, std::vector<std::string> args) {
        rig.procs.find(pid)->arguments = std::move(args);
    };
    std::vector<ProcessSample> samples{
        // root inside the user's app scope belongs to the app
        rig.process(100, 1, 0, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr",
                    std::string(kAppSlice) + "app-gnome-firefox\\x2desr-1.scope"),
        // no cgroups (no systemd): a terminal of its own, a login shell's child, a shell's grandchild
        rig.process(200, 150, 0, "htop", "/usr/bin/htop"),
        rig.process(300, 120, 0, "zsh", "/usr/bin/zsh"),
        rig.process(301, 300, 0, "rsync", "/usr/bin/rsync"),
        rig.process(400, 110, 0, "bash", "/usr/bin/bash"),
        rig.process(401, 400, 0, "cmake", "/usr/bin/cmake"),
        rig.process(402, 401, 0, "ninja", "/usr/bin/ninja"),
        // a shell started by init, a getty's terminal and the daemon that started the shell stay the system's
        rig.process(110, 1, 0, "agent", "/usr/sbin/agent"),
        rig.process(500, 1, 0, "sh", "/usr/bin/dash"),
        rig.process(501, 500, 0, "sleep", "/usr/bin/sleep"),
        rig.process(600, 1, 0, "getty", "/sbin/getty"),
    };
    const auto inSession = [&](std::int32_t pid, std::int32_t session) {
        platform::ProcessInfo info;
        info.session = session;
        rig.procs.find(pid)->info = info;
    };
    // Background jobs whose shell has ended (its session, 690, is gone), now init's children: a terminal
    // app, four `yes`, a build. And a job detached from a login shell that still runs (session 300).
    for (const std::int32_t pid : {700, 701, 702, 703, 704}) {
        samples.push_back(rig.process(pid, 1, 0, pid == 700 ? "konsole" : "yes",
                                      pid == 700 ? "/usr/bin/konsole" : "/usr/bin/yes"));
        inSession(pid, 690);
    }
    samples.push_back(rig.process(710, 1, 0, "make", "/usr/bin/make"));
    samples.push_back(rig.process(711, 710, 0, "cc1", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1"));
    samples.push_back(rig.process(720, 1, 0, "sleep", "/usr/bin/sleep"));
    inSession(710, 690);
    inSession(711, 690);
    inSession(720, 300);
    // Daemons: one that began its session (and its worker), one still in init's session, one whose session
    // leader is a daemon.
    samples.push_back(rig.process(800, 1, 0, "sshd", "/usr/sbin/sshd"));
    samples.push_back(rig.process(801, 800, 0, "sshd", "/usr/sbin/sshd"));
    samples.push_back(rig.process(810, 1, 0, "agentd", "/usr/sbin/agentd"));
    samples.push_back(rig.process(820, 1, 0, "helperd", "/usr/sbin/helperd"));
    inSession(800, 800);
    inSession(801, 800);
    inSession(810, 0);
    inSession(820, 800);
    withTerminal(200, 34816);
    withTerminal(600, 1025);
    withArguments(300, {"-zsh"});
    const auto groups = rig.grouper.group(samples);
    EXPECT_EQ(groupOf(groups, 100)->id, "/usr/share/applications/firefox-esr.desktop");
    for (const std::int32_t pid : {200, 300, 301, 400, 401, 402, 701, 702, 703, 704, 710, 711, 720})
        EXPECT_EQ(groupOf(groups, pid)->kind, AppGroup::Kind::tool) << pid;
    EXPECT_EQ(groupOf(groups, 402)->id, "tool:ninja");
    EXPECT_EQ(groupOf(groups, 704)->id, "tool:yes");
    EXPECT_EQ(groupOf(groups, 704)->processes.size(), 4u);
    EXPECT_EQ(groupOf(groups, 711)->id, "tool:cc1");
    EXPECT_EQ(groupOf(groups, 700)->bundleID, "kde-konsole");
    EXPECT_EQ(groupOf(groups, 700)->kind, AppGroup::Kind::app);
    for (const std::int32_t pid : {110, 500, 501, 600, 800, 801, 810, 820})
        EXPECT_EQ(groupOf(groups, pid)->id, "system") << pid;
}

TEST(AppGrouper, OtherProcessesAreToolsByName) {
    Rig rig;
    const std::vector<ProcessSample> samples{
        rig.process(700, 1, 1000, "node", "/opt/homebrew/bin/node"),
        rig.process(701, 1, 1000, "node", "/usr/bin/node"),     // same name elsewhere: the same tool
        rig.process(702, 1, 1001, "other-user", std::nullopt),  // another user's, path unreadable
        rig.process(703, 1, 1000, "vim", "/usr/bin/vim"),       // a terminal program's entry claims nothing
        rig.process(704, 1, 1000, "python3", "/usr/bin/python3"),  // nor an interpreter's
        rig.process(705, 1, 1000, "pipewire", "/usr/bin/pipewire",
                    std::string(kAppSlice) + "pipewire.service"),
    };
    const auto groups = rig.grouper.group(samples);
    const auto* node = groupOf(groups, 700);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->id, "tool:node");
    EXPECT_EQ(node->kind, AppGroup::Kind::tool);
    EXPECT_EQ(node->processes.size(), 2u);
    EXPECT_EQ(node->mainPID, 700);
    EXPECT_EQ(groupOf(groups, 702)->id, "tool:other-user");
    EXPECT_EQ(groupOf(groups, 703)->id, "tool:vim");
    EXPECT_EQ(groupOf(groups, 704)->id, "tool:python3");
    EXPECT_EQ(groupOf(groups, 705)->id, "tool:pipewire");
}

TEST(AppGrouper, GroupFiguresAreTheSumsOfTheirProcesses) {
    Rig rig;
    std::vector<ProcessSample> samples{
        rig.process(800, 1, 1000, "code", "/usr/bin/code"),
        rig.process(801, 800, 1000, "code", "/usr/bin/code"),
        rig.process(802, 801, 1000, "node", "/usr/bin/node"),
    };
    for (auto& p : samples) p.netInRate = p.diskReadRate = p.diskWriteRate = 0;
    samples[2].diskReadRate = 10;
    samples[2].netInRate = 20;
    const auto groups = rig.grouper.group(samples);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].bundleID, "code");  // the entry shown in menus, not the hidden URL handler
    EXPECT_EQ(groups[0].mainPID, 800);
    EXPECT_DOUBLE_EQ(groups[0].cpuPercent, 800 + 801 + 802);
    EXPECT_EQ(groups[0].memory, (800u + 801 + 802) * 1000);
    EXPECT_EQ(groups[0].diskReadRate, 10);
    EXPECT_EQ(groups[0].netInRate, 20);
}

TEST(AppGrouper, AssignmentsLastWhileTheProcessDoes) {
    Rig rig;
    auto first = rig.process(900, 1, 1000, "konsole", "/usr/bin/konsole");
    ASSERT_EQ(rig.grouper.group({first})[0].bundleID, "kde-konsole");

    // Same pid and start time: the assignment is kept even though the cgroup now says otherwise.
    rig.procs.find(900)->cgroup = std::string(kAppSlice) + "app-flatpak-org.mozilla.firefox-1.scope";
    EXPECT_EQ(rig.grouper.group({first})[0].bundleID, "kde-konsole");

    // A reused pid (another start time) is assigned afresh.
    auto reused = first;
    reused.startTime += 5;
    EXPECT_EQ(rig.grouper.group({reused})[0].bundleID, "org.mozilla.firefox");

    // A process that runs another program keeps its pid and start: a new name or path places it again.
    auto execd = reused;
    execd.name = "firefox";
    execd.path = "/usr/bin/firefox";
    rig.procs.find(900)->cgroup = std::nullopt;
    EXPECT_EQ(rig.grouper.group({reused})[0].bundleID, "org.mozilla.firefox") << "unchanged: kept";
    const auto groups = rig.grouper.group({execd});
    EXPECT_NE(groups[0].bundleID, "org.mozilla.firefox");
    EXPECT_EQ(groups[0].name, "firefox");
    rig.procs.find(900)->cgroup = std::string(kAppSlice) + "app-flatpak-org.mozilla.firefox-1.scope";

    // A process without details is assigned afresh on every call.
    reused.hasDetails = false;
    rig.procs.find(900)->cgroup = std::nullopt;
    EXPECT_EQ(rig.grouper.group({reused})[0].bundleID, "kde-konsole");

    EXPECT_TRUE(rig.grouper.group({}).empty());
}

// The desktop entries are looked at again when a call meets a process it has not placed yet: an entry
// installed after a call places the next new process that runs its program, while a process already
// placed stays where it was.
TEST(AppGrouper, EntriesInstalledMeanwhilePlaceTheNextNewProcess) {
    test::TempTree tree;
    tree.folder("/usr/share/applications");
    platform::FakeProcessSource procs;
    AppGrouper grouper{
        procs, std::make_shared<platform::AppEntries>(tree.root(), std::vector<std::string>{"/usr/share"})};
    const auto sample = [&](std::int32_t pid) {
        procs.add(pid, {std::nullopt, "/opt/notes/notes", {}, {}, std::nullopt});
        return ProcessSample(pid, 1, 1000, "notes", "/opt/notes/notes", 1000 + pid);
    };
    const auto first = sample(800);
    ASSERT_EQ(grouper.group({first})[0].id, "tool:notes");

    tree.file("/usr/share/applications/notes.desktop",
              "[Desktop Entry]\nName=Notes\nExec=/opt/notes/notes %U\nType=Application\n");
    EXPECT_EQ(grouper.group({first})[0].id, "tool:notes");
    const auto groups = grouper.group({first, sample(801)});
    EXPECT_EQ(groupOf(groups, 800)->id, "tool:notes");
    EXPECT_EQ(groupOf(groups, 801)->id, "/usr/share/applications/notes.desktop");
}

// The parent walks meet the same ancestors on every call: a login shell's first argument is read once while
// it runs the same program, and again after it runs another. Only a shell can be a login shell: no other
// program's arguments are read, whatever they hold.
TEST(AppGrouper, AncestorsArgumentsAreReadOnceWhileTheyRunTheSameProgram) {
    Rig rig;
    std::map<std::int32_t, int> reads;
    rig.procs.onArguments = [&](std::int32_t pid) { ++reads[pid]; };
    auto shell = rig.process(300, 1, 1000, "bash", "/usr/bin/bash");
    rig.procs.find(300)->arguments = {"-bash"};
    // A new child of the shell on each call (a build's steps): each is placed afresh, walking up to it.
    for (const std::int32_t child : {301, 302, 303}) {
        const auto groups = rig.grouper.group({shell, rig.process(child, 300, 0, "cc", "/usr/bin/cc")});
        EXPECT_NE(groupOf(groups, child)->kind, AppGroup::Kind::system) << "below a login shell";
    }
    EXPECT_EQ(reads[300], 1);

    shell.name = "zsh";
    shell.path = "/usr/bin/zsh";
    rig.grouper.group({shell, rig.process(304, 300, 0, "cc", "/usr/bin/cc")});
    EXPECT_EQ(reads[300], 2) << "another program: read again";

    // A daemon whose first argument looks like a login shell's is still the system's.
    auto daemon = rig.process(400, 1, 0, "agentd", "/usr/sbin/agentd");
    rig.procs.find(400)->arguments = {"-agentd"};
    EXPECT_EQ(groupOf(rig.grouper.group({daemon}), 400)->kind, AppGroup::Kind::system);
    for (const std::int32_t pid : {301, 302, 303, 304, 400}) EXPECT_EQ(reads[pid], 0) << pid;
}

TEST(AppGrouper, ParentWalkEndsOnCycles) {
    Rig rig;
    const std::vector<ProcessSample> samples{
        rig.process(1001, 1002, 1000, "a", "/usr/bin/a"),
        rig.process(1002, 1001, 1000, "b", "/usr/bin/b"),
    };
    const auto groups = rig.grouper.group(samples);
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(groupOf(groups, 1001)->id, "tool:a");
}

}  // namespace
}  // namespace korvista
