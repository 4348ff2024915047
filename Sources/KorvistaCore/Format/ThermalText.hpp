#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Sensors/Thermal.hpp"

// What the signs of heat mean, in words: one wording for the Temperatures card, the diagnosis, the slow
// moments and the command-line tool, so they never disagree about one reading.
namespace korvista::thermaltext {

using platform::ThermalSignal;

// The device a hardware monitor belongs to, by its driver's name: "the processor (coretemp)", "a drive
// (nvme)", "the graphics (amdgpu)", else "the sensor chip nct6798".
std::string device(const std::string& monitor);
// One sentence: what fired and what Linux (or the hardware) does for it.
std::string sentence(const ThermalSignal& signal);
// A few words for evidence and titles: "TCPU past its passive trip point".
std::string phrase(const ThermalSignal& signal);
// The phrase as a line of its own, capitalised unless it starts with a zone's name: "Idle injection (…)".
std::string evidence(const ThermalSignal& signal);
// The sentences of all signs, joined by spaces; with warm signs only, that nothing is slowed down yet.
std::string sentences(const std::vector<ThermalSignal>& signs);
// The phrases of all signs, joined by commas.
std::string phrases(const std::vector<ThermalSignal>& signs);
// Whether one of the signs slows the processor: a passive trip, a throttle count, idle injection or the
// processor's own critical alarm.
bool slowsProcessor(const std::vector<ThermalSignal>& signs);
// The heat to act on and word: the computer's state, or the level of a drive's or the graphics' alarm where
// that is worse. The computer's state leaves the devices' alarms out; the alerts, the diagnosis and slow
// moments still tell them, as the device's. None when neither was read.
std::optional<platform::ThermalLevel> heat(std::optional<platform::ThermalLevel> computer,
                                           const std::vector<ThermalSignal>& signs);
// Whether every sign that makes the reading hot (serious or worse) is the critical alarm of a device other
// than the processor: a drive or the graphics protecting itself. Linux slows nothing else for it, so the
// computer as a whole is not too hot and busy apps are not the cause. False without such a sign.
bool onlyDevicesHot(const std::vector<ThermalSignal>& signs);
// The devices whose critical alarms fired, each once: "a drive (nvme)", "a drive (nvme) and the graphics
// (amdgpu)".
std::string hotDevices(const std::vector<ThermalSignal>& signs);
// The hot devices as the subject of a heading, with its verb: "A drive (nvme) is", "… and … are".
std::string hotDevicesAre(const std::vector<ThermalSignal>& signs);
// Whether every sign is a temperature alarm, high or critical, of a device other than the processor: a drive
// or the graphics warming up on its own, not the computer. False without signs.
bool onlyDevicesWarm(const std::vector<ThermalSignal>& signs);
// The devices whose high or critical alarms fired as the subject of a heading, with its verb.
std::string warmDevicesAre(const std::vector<ThermalSignal>& signs);

}  // namespace korvista::thermaltext
