/*
 * Gives cards their measures, the width of a usage bar, the messages for a failed reveal or
 * preview, the help texts and the colors of memory pressure. helpText joins the two namespaces: it
 * prefers the text a card brings along and otherwise looks the title up in the table from
 * CardInfo::texts. Both failure messages end with the same sentence from itemPlace, and
 * pressureTag handles the unmeasured case before it turns to pressureColor. Apart from the
 * constant table nothing is kept between calls, so they can come in any order.
 */
#include "Korvista/Models/Components/CardRules.hpp"

#include <cmath>

#include "KorvistaCore/Util/Utf8.hpp"

namespace korvista::CardRules {

// Compact gives 10 × 0.65 = 6.5, rounded to 7; normal keeps 10; spacious gives 13.5, rounded to
// 14.
double cardSpacing(Density density) {
    return scaled(density, 10);
}

// Compact gives 16 × 0.65 = 10.4, rounded to 10; normal keeps 16; spacious gives 21.6, rounded to
// 22.
double cardPadding(Density density) {
    return scaled(density, 16);
}

double usageBarFill(double fraction, double width) {
    double fill = 0;
    if (fraction >= 1)
        fill = width;
    else if (fraction >= 0)
        fill = fraction * width;
    // The floor comes last so that it covers every branch: 0.005 of 200 would be 1 and becomes 2.
    // A negative or NaN fraction passes neither test above, leaves fill at 0 and also ends up as
    // 2.
    return std::max(fill, 2.0);
}

namespace {

// Where the item is, as text; a name that is not UTF-8 is said to be one, as the desktop may not take it.
std::string itemPlace(const std::string& path) {
    // The path is made printable for the message, but the validity test below has to look at the
    // raw path: in the printable form the bad bytes are already replaced, so the extra sentence
    // would not appear.
    std::string text = "It is at " + utf8::printable(path);
    if (!utf8::isValid(path))
        text +=
            ". Its name is not UTF-8 (the bytes that are not show as \uFFFD), which the desktop may not take";
    // The text ends without a full stop, so for a valid name the path is the last thing in the
    // message. Both callers put it at the end for that reason; text added after it would need its
    // own separator.
    return text;
}

}  // namespace

// The literals join into one before the plus, and itemPlace supplies the std::string that makes
// the addition work. The space after the bracket keeps the two sentences apart.
std::string revealFailedText(const std::string& path) {
    return "Korvista asked the desktop's file manager to show the item, but none answered "
           "(org.freedesktop.FileManager1). " +
           itemPlace(path);
}

std::string previewFailedText(const std::string& path) {
    return "Korvista asked the desktop's file previewer to show the file, but it did not. " + itemPlace(path);
}

// An info that is present wins even when it is an empty string; only a missing one leads to the
// table. Without info, the title "Fans" gives the text on fan speed, while a title the table does
// not hold gives nothing rather than an empty text.
std::optional<std::string> helpText(std::string_view title, const std::optional<std::string>& info) {
    if (info) return info;
    const auto& table = CardInfo::texts();
    // The string_view can be searched for directly because the map compares with std::less<>; with
    // the default comparator a std::string would have to be built first. The match is exact, so a
    // different case or a trailing space finds nothing.
    if (const auto it = table.find(title); it != table.end()) return it->second;
    return std::nullopt;
}

// Takes a measured pressure only. A caller with an optional has to deal with the empty case first,
// as pressureTag does, or an unmeasured pressure would need a color that claims a state.
NamedColor pressureColor(MemoryPressure pressure) {
    switch (pressure) {
        case MemoryPressure::normal: return NamedColor::green;
        case MemoryPressure::warning: return NamedColor::orange;
        case MemoryPressure::critical: return NamedColor::red;
    }
    // Reached only by a value outside the named cases. A new level added to the enum without a
    // case here would show green, so it needs its own line above.
    return NamedColor::green;
}

PressureTag pressureTag(std::optional<MemoryPressure> pressure) {
    // Leaves before the optional is dereferenced below. Gray keeps an unmeasured pressure apart
    // from green, which stands for a measured normal one; the words for it come from label, which
    // is given the empty optional.
    if (!pressure) return {label(pressure), NamedColor::gray};
    return {label(*pressure), pressureColor(*pressure)};
}

}  // namespace korvista::CardRules

namespace korvista::CardInfo {

// Help texts by card title. The table is built at the first call and shared by all later ones; the
// language guarantees that this happens once even when several threads call at the same time. It
// is const, so reading it afterwards needs no lock.
const std::map<std::string, std::string, std::less<>>& texts() {
    // Each key has to equal the card's title character for character; a renamed card silently
    // loses its help until its key is changed too. Neighboring literals join without a separator,
    // so each piece of a text carries its own space, and a comma belongs only between key and
    // text. The map sorts by key, so the order of the entries here has no effect. Numbers in the
    // texts, such as 20 seconds or 30 days, are plain words and do not follow a changed setting or
    // threshold.
    static const std::map<std::string, std::string, std::less<>> table{
        {"See what takes the space",
         "Korvista reads your home folder once and keeps a map of it. Sizes are the space files really use "
         "on disk, so files that live only in a cloud drive count as zero. Nothing is moved or removed "
         "unless you "
         "choose it and confirm."},
        {"Map",
         "Each tile is a folder or file; the bigger the tile, the more space it takes. Colors show the kind "
         "of files that fill most of it. Click a folder to go inside, use the path at the top to go back."},
        {"Largest items",
         "The biggest folders and files in the folder you are looking at, largest first. Right-click an item "
         "to show it in File Manager or move it to the Trash."},
        {"Biggest files",
         "Searches the map of your home folder. Type words from a file name or use filters like ext:dmg, "
         "size:>1gb or opened:>1y; the \u24d8 in the search field lists them all."},
        {"What is in System Data",
         "These are its parts: developer data, caches, logs and things Linux manages itself. This tab only "
         "measures; removing happens in Clean up, after you confirm."},
        {"Clean up",
         "Everything here can go to the Trash. Safe items are rebuilt by the app that made them and are "
         "ticked; items to look at first are not. Caches of apps that are open are left alone, because the "
         "app would recreate them right away. Space is only freed when you empty the Trash."},
        {"Space you can't see in File Manager",
         "Space that folder sizes do not show: snapshots that snapper, Timeshift, btrfs or LVM keep, the "
         "share the file system keeps back for the administrator, and what waits in the Trash. Korvista "
         "explains them, but never deletes snapshots."},
        {"What wears your SSD",
         "SSDs can only be written a certain amount over their life. The drive reports how much of that it "
         "has used; from your recent daily writes Korvista estimates how many years are left, and which apps "
         "wrote the most."},
        {"What writes to your disk",
         "From your recent daily writes, which apps wrote the most. A drive that reports its wear also shows "
         "how many years it has left at this pace."},
        {"Drives",
         "Every drive that is connected, with its connection and speed. A USB drive that could do USB 3 but "
         "runs at USB 2 speed is marked; the cable is the usual cause."},
        {"Speed test",
         "Writes and reads a test file large enough to get past the cache, so the result is the drive's real "
         "speed. The file is removed afterwards."},
        {"Computer check-up",
         "A calm look at the computer on a schedule you choose (Settings, General): space that could go to "
         "the Trash, apps that keep crashing, the age of your last backup, security switches that are off, "
         "leftover startup items, the wear of an SSD and a very long uptime. It only reports. Each finding "
         "has a "
         "button to the page where you decide what to do."},
        {"Slower than it could be",
         "Things that make the computer slower right now, each with the evidence and what helps. Nothing "
         "changes until you click a button, and anything that quits an app asks first."},
        {"Unusual activity",
         "Apps that use clearly more than usual for them, compared with their own history, for example a "
         "helper stuck at full CPU."},
        {"Waiting for your OK",
         "Automations that found something to do and wait for you to allow it, for example quitting an idle "
         "dev server."},
        {"Keeping your computer awake right now",
         "Apps and system services that currently prevent sleep (systemd-logind inhibitor locks). A video "
         "call or a download can be a good reason; a forgotten one keeps the battery draining."},
        {"Wakes while asleep",
         "Dark wakes: the computer wakes without turning on the screen. Each one is matched with the process "
         "that asked for it, the processes that held the computer awake, and the apps the history saw busy "
         "right after. Nights run from noon to noon."},
        {"Slow moments",
         "Found in the measurements Korvista takes anyway, so it costs nothing extra: memory pressure "
         "critical, heavy swapping, processor or graphics maxed out, too hot, an app not responding, or a "
         "saturated disk, for 20 seconds or more. Kept 30 days."},
        {"Apps Linux stopped",
         "The journal notes why Linux ended a process (the kernel's out-of-memory killer, systemd-oomd, a "
         "watchdog), for example because it went over its memory limit. Ordinary quits, force quits and "
         "services Linux ends because they were idle are left out. Read every 30 minutes, kept 30 days."},
        {"Sleep and wake",
         "When the computer slept and woke, and what woke it: the lid, a key, the network, a timer or a "
         "connected device. Many short wakes at night drain the battery."},
        {"Battery use while unplugged",
         "Which apps used the most energy while the computer ran on battery. Energy combines CPU, GPU and "
         "other parts, so it can differ from CPU alone."},
        {"Needed a lot more energy than the week before",
         "Apps whose energy use rose sharply compared with the previous week, often after an update or a "
         "stuck background task."},
        {"What keeps the compositor busy",
         "The compositor draws everything on screen, so its GPU load is really the load of the apps whose "
         "windows it draws. Find the Cause hides one app at a time for a few seconds, measures the "
         "difference and shows each app again."},
        {"Conditions",
         "Heat, memory pressure and Wi\u2011Fi quality on the same timeline as the history chart, so a slow "
         "moment lines up with what was going on."},
        {"Thermal state",
         "How hot the computer runs, and which sign of heat says so. In serious or critical state Linux or "
         "the hardware usually slows something down to cool it. It is read from the thermal zones' trip "
         "points, the processors' throttle "
         "counters, the processor's own heat alarms and the kernel's idle injection; a computer without "
         "any of them is not measured. A drive's or the graphics' heat alarm is told as that device's and "
         "leaves the state alone."},
        {"Fans",
         "Fan speed in revolutions per minute. Many computers keep the fans off until they are needed."},
        {"Memory",
         "Used memory is not bad in itself; Linux fills free memory with caches. Memory pressure matters: "
         "when it turns yellow or red, Linux compresses and swaps to disk and the computer slows down."},
        {"Performance and efficiency cores",
         "Some processors have fast performance cores and frugal efficiency cores. Linux puts background "
         "work on the efficiency cores; full performance cores mean something demanding is running."},
        {"Neural processor",
         "A processor built for machine learning, such as Intel's NPU or AMD's XDNA, used by local models "
         "and "
         "other on-device AI. Linux reports the memory each app holds on it."},
        {"Health",
         "Battery health is the capacity the battery holds now compared with when it was new. Below about 80 "
         "percent the battery counts as worn."},
        {"Power flow",
         "Where the power goes right now: from the adapter to the computer and into the battery, or from the "
         "battery to the computer."},
        {"Wi-Fi around you",
         "Listens once for nearby Wi-Fi networks when you click Scan and counts how many use each channel. "
         "Networks on the same or a neighbouring channel share the airtime with yours."},
        {"Connection quality",
         "Regular pings to your router and an internet address show delay and lost packets over time; a "
         "problem only with the router points to Wi\u2011Fi, one only with the internet address points to "
         "your provider."},
        {"Busiest right now",
         "Processes grouped into the apps they belong to, so 40 helper processes of a browser show as one "
         "line. Click the arrow to see the processes inside."},
        {"Recorded sessions",
         "A recording measures the whole computer every second while you run something heavy, like a build "
         "or an export. It does not film the screen. Compare two recordings or export them as CSV or JSON."},
    };
    // The reference stays valid after the return because the table is static; callers can search
    // it without copying the map, and helpText copies out just the one text it returns.
    return table;
}

}  // namespace korvista::CardInfo
