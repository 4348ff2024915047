// The full sensor list of SensorSampler: discovered once, then refreshed a slice at a time.
#include <algorithm>
#include <cmath>

#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCore/Sampling/SensorSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {

using Kind = SensorReading::Kind;

}  // namespace

Kind SensorSampler::kindOf(Slot slot) {
    switch (slot) {
        case Slot::temperature: return Kind::temperature;
        case Slot::voltage: return Kind::voltage;
        case Slot::current: return Kind::current;
        case Slot::power: return Kind::power;
        case Slot::fan: return Kind::fan;
    }
    // Reached only by a value outside the enumerators, since the switch returns for each slot it
    // names.
    return Kind::temperature;
}

platform::SensorChannelKind SensorSampler::channelKind(Slot slot) {
    switch (slot) {
        case Slot::temperature: return platform::SensorChannelKind::temperature;
        case Slot::voltage: return platform::SensorChannelKind::voltage;
        case Slot::current: return platform::SensorChannelKind::current;
        case Slot::power: return platform::SensorChannelKind::power;
        case Slot::fan: return platform::SensorChannelKind::fan;
    }
    return platform::SensorChannelKind::temperature;
}

// Used both when the list is built, where a value out of range leaves the sensor out, and on
// refresh, where it leaves the last value standing. Zero passes for every kind but temperature,
// which is what lets idle sensors be told apart from unusable ones.
bool SensorSampler::inRange(Kind kind, double value) {
    if (!std::isfinite(value)) return false;
    switch (kind) {
        case Kind::temperature: return value >= 1 && value <= 130;
        case Kind::voltage: return value >= 0 && value <= 30;
        case Kind::current: return value >= 0 && value <= 20;
        case Kind::power: return value >= 0 && value <= 300;
        case Kind::fan: return value >= 0 && value <= 20000;
    }
    return false;
}

// Services may share a product name, and sensorIndex_ finds readings by id, so repeats need a
// suffix: the first has none, the second ends in "#2".
std::string SensorSampler::serviceId(Kind kind, std::string_view product, int occurrence) {
    std::string id = "hid:" + std::string(toString(kind)) + ":" + std::string(product);
    if (occurrence > 1) id += "#" + std::to_string(occurrence);
    return id;
}

// A kind's services are listed once and kept for the sampler's life, so the positions in refresh entries
// stay valid.
const std::vector<platform::SensorChannel>& SensorSampler::serviceArray(Slot slot) {
    auto& cache = listServices_[slot];
    if (!cache.services) {
        cache.services = services_.channels(channelKind(slot));
        cache.fetchedAt = clock_.monotonicNanos();
    }
    return *cache.services;
}

// Checks only that the value is finite; allSensors applies the range of the reading's kind before
// storing it.
std::optional<double> SensorSampler::serviceValue(Slot slot, std::size_t index) {
    const auto& services = serviceArray(slot);
    if (index >= services.size()) return std::nullopt;
    const auto value = services_.read(services[index].input, services[index].divisor);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Besides returning readings, this appends to idleHID_ and refreshQueue_, so it must run once per
// slot: a second run would queue and list the same services again. allSensors calls it only while
// it builds the list.
std::vector<SensorReading> SensorSampler::serviceReadings(Slot slot) {
    const auto kind = kindOf(slot);
    const auto& services = serviceArray(slot);
    std::vector<SensorReading> out;
    std::map<std::string, int, std::less<>> seen;
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& service = services[i];
        const auto value = services_.read(service.input, service.divisor);
        if (!value || !inRange(kind, *value)) continue;
        // Counted after the checks above, so a service without a usable value takes no number.
        const int n = ++seen[service.product];
        auto [name, group] = hidLabel(service.product, kind);
        SensorReading reading{serviceId(kind, service.product, n), std::move(name), std::move(group), kind,
                              *value};
        if (kind != Kind::temperature && *value == 0) {
            // Idle when the list is built: shown with 0 and never refreshed.
            idleHID_.push_back(std::move(reading));
            continue;
        }
        // The entry keeps the position in serviceArray, not in `out`, because skipped and idle
        // services make the two differ.
        refreshQueue_.push_back({reading.id, ServiceSource{slot, i}});
        out.push_back(std::move(reading));
    }
    return out;
}

// Walks the controller's keys once and keeps the result, even an empty one from a controller that
// did not open or gave no key count, so the walk is not repeated.
const std::vector<SensorSampler::WatchedKey>& SensorSampler::loadWatchedKeys() {
    if (watchedKeys_) return *watchedKeys_;
    std::vector<WatchedKey> keys;
    std::optional<std::uint32_t> count;
    if (smc_->openSMC()) {
        if (const auto v = smc_->readSMC("#KEY")) count = SMCClient::unsigned32(v->type, v->data);
    }
    if (count) {
        static const std::array<std::string_view, 5> kTypes{"flt ", "sp78", "ui8 ", "ui16", "ui32"};
        // The cap bounds the walk whatever count the controller reports.
        const auto n = std::min<std::int64_t>(*count, kMaxSmcKeys);
        for (std::int64_t i = 0; i < n; ++i) {
            const auto key = smc_->smcKeyAtIndex(i);
            if (!key) continue;
            const char first = (*key)[0];
            // Tested before the key's info is asked for, which saves a request for each key that
            // cannot be listed. The same letter decides the kind below.
            if (first != 'P' && first != 'V' && first != 'I' && first != 'T') continue;
            const auto info = smc_->smcKeyInfo(*key);
            // These are the types decodeSMC can read; a key of another type would never give a
            // value.
            if (!info || std::find(kTypes.begin(), kTypes.end(), info->type) == kTypes.end()) continue;
            const Kind kind = first == 'T'   ? Kind::temperature
                              : first == 'V' ? Kind::voltage
                              : first == 'I' ? Kind::current
                                             : Kind::power;
            keys.push_back({*key, info->type, info->size, kind});
        }
    }
    watchedKeys_ = std::move(keys);
    return *watchedKeys_;
}

// The first pass reads every watched key and sorts it: unreadable or out of range is dropped, zero
// goes to idleSMC_, and the rest become liveKeys_ and are queued for refresh. Later passes read
// only the live keys and queue nothing.
std::vector<SensorReading> SensorSampler::smcSensorReadings() {
    const bool firstPass = !liveKeys_;
    const std::vector<WatchedKey> keys = firstPass ? loadWatchedKeys() : *liveKeys_;
    std::vector<WatchedKey> live;
    std::vector<SensorReading> out;
    for (const auto& k : keys) {
        const auto bytes = smc_->readSMCBytes(k.key, k.size);
        if (!bytes) continue;
        const auto value = SMCClient::decodeSMC(k.type, *bytes);
        if (!value || !inRange(k.kind, *value)) continue;
        std::string name = k.key;
        std::string group;
        if (const auto it = smcNames().find(k.key); it != smcNames().end()) {
            name = it->second.first;
            group = it->second.second;
        } else {
            group = smcGroup(k.key, k.kind);
        }
        SensorReading reading{k.key, std::move(name), std::move(group), k.kind, *value};
        if (firstPass) {
            if (k.kind != Kind::temperature && *value == 0) {
                idleSMC_.push_back(std::move(reading));
                continue;
            }
            live.push_back(k);
            refreshQueue_.push_back({k.key, SmcSource{k.key, k.size, k.type}});
        }
        out.push_back(std::move(reading));
    }
    // Set even when no key is live, since its presence is what ends the first pass.
    if (firstPass) liveKeys_ = std::move(live);
    // Idle readings follow the live ones on every pass, still with the 0 they were found with.
    out.insert(out.end(), idleSMC_.begin(), idleSMC_.end());
    return out;
}

std::optional<double> SensorSampler::refreshValue(const Refresh& entry) {
    if (const auto* smc = std::get_if<SmcSource>(&entry.source)) {
        const auto bytes = smc_->readSMCBytes(smc->key, smc->size);
        if (!bytes) return std::nullopt;
        if (smc->key.starts_with("F")) {
            if (const auto rpm = SMCClient::fanRPM(smc->type, *bytes)) return rpm;
            if (bytes->size() >= 2) return static_cast<double>((*bytes)[0] << 8 | (*bytes)[1]) / 4.0;
            return std::nullopt;
        }
        return SMCClient::decodeSMC(smc->type, *bytes);
    }
    const auto& service = std::get<ServiceSource>(entry.source);
    return serviceValue(service.slot, service.index);
}

// The first call discovers everything and returns it without refreshing. Later calls re-read
// queued sensors for up to kRefreshBudgetMillis and return the whole cached list, so some values
// may be older than others.
std::vector<SensorReading> SensorSampler::allSensors() {
    if (!cachedSensors_) {
        std::vector<SensorReading> list;
        for (const auto slot : {Slot::temperature, Slot::voltage, Slot::current, Slot::power}) {
            auto readings = serviceReadings(slot);
            list.insert(list.end(), readings.begin(), readings.end());
        }
        // Must follow the loop, as serviceReadings fills idleHID_ while the slots are read.
        list.insert(list.end(), idleHID_.begin(), idleHID_.end());
        auto smcReadings = smcSensorReadings();
        list.insert(list.end(), smcReadings.begin(), smcReadings.end());

        // Fans: the controller's by fan number, then the monitors' fans.
        const auto smcFanList = smcFans();
        for (std::size_t k = 0; k < smcFanList.size(); ++k) {
            const auto& f = smcFanList[k];
            const auto id = "F" + std::to_string(k) + "Ac";
            list.push_back({id, f.fan.name, "Other", Kind::fan, f.fan.rpm});
            // Re-read from the fan's own key with its own type and size: a fan whose speed could not be
            // read leaves a gap in the numbering, and older controllers report speeds as "fpe2".
            refreshQueue_.push_back({id, f.source});
        }
        std::map<std::string, int, std::less<>> seen;
        const auto& fanChannels = serviceArray(Slot::fan);
        for (const auto& f : serviceFans(fanChannels, smcFanList.size())) {
            // The source's index is a position in fanChannels, which leads back to the product
            // name the id is made of.
            const auto& channel = fanChannels[std::get<ServiceSource>(f.source).index];
            const auto id = serviceId(Kind::fan, channel.product, ++seen[channel.product]);
            list.push_back({id, f.fan.name, "Other", Kind::fan, f.fan.rpm});
            refreshQueue_.push_back({id, f.source});
        }

        sensorIndex_.clear();
        // Refreshes find their reading through these positions, which hold because the cached list
        // is never reordered or resized afterwards, only its values change.
        for (std::size_t i = 0; i < list.size(); ++i) sensorIndex_[list[i].id] = i;
        cachedSensors_ = std::move(list);
        return *cachedSensors_;
    }

    if (refreshQueue_.empty()) return *cachedSensors_;
    const auto start = clock_.monotonicNanos();
    // At most one round per call, so a short queue is not read twice even with time to spare.
    for (std::size_t step = 0; step < refreshQueue_.size(); ++step) {
        const double elapsedMillis = static_cast<double>(clock_.monotonicNanos() - start) / 1e6;
        // Checked before each read and not during it, so one slow read can overrun the budget.
        if (elapsedMillis >= kRefreshBudgetMillis) break;
        const auto& entry = refreshQueue_[refreshCursor_];
        // The cursor outlives the call: with ten entries and four read per call, the calls start
        // at 0, 4 and 8, and the third wraps round to 0 and 1. Moving on before the read keeps a
        // failing entry from holding up those behind it.
        refreshCursor_ = (refreshCursor_ + 1) % refreshQueue_.size();
        const auto value = refreshValue(entry);
        if (!value) continue;
        const auto position = sensorIndex_.find(entry.id);
        if (position == sensorIndex_.end()) continue;
        auto& reading = (*cachedSensors_)[position->second];
        // A failed or implausible reading keeps the last good value: a fan at 25000 rpm is
        // ignored, not shown.
        if (inRange(reading.kind, *value)) reading.value = *value;
    }
    return *cachedSensors_;
}

}  // namespace korvista
