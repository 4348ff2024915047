/*
 * Turns a reading of the wireless link and the kernel's scan results into a list of networks, then
 * into advice about the channel. scan() asks its sources in a fixed order, link, request, dump,
 * and fromDump() keeps what lies on a known band. The analysis functions hold no state: advice()
 * finds the computer's own entry with ownIndex(), gathers the networks that overlap it, weighs
 * them with congestion() and, when there are enough, compares other channels the same way. The own
 * network stays in the list, so it must be left out by index or it would count as its own
 * neighbour.
 */
#include "KorvistaCore/Network/WiFiScan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {
namespace {

// The match is exact, space and unit included. Any other text gives no band, and fromDump() then
// leaves out that network or the own link.
std::optional<WiFiBand> bandOfText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "2.4 GHz") return WiFiBand::ghz24;
    if (*text == "5 GHz") return WiFiBand::ghz5;
    if (*text == "6 GHz") return WiFiBand::ghz6;
    return std::nullopt;
}

// Rounds towards minus infinity where plain division rounds towards zero: floorDiv(-5, 20) is -(24
// / 20) = -1, not 0. `b` must be above 0.
int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::string_view toString(WiFiBand band) {
    return record::textOf(kWiFiBandNames, band);
}

std::string_view title(WiFiBand band) {
    switch (band) {
        case WiFiBand::ghz24: return "2.4 GHz";
        case WiFiBand::ghz5: return "5 GHz";
        case WiFiBand::ghz6: return "6 GHz";
    }
    return {};
}

ScannedNetwork::ScannedNetwork(std::optional<std::string> ssid_, std::optional<std::string> bssid_,
                               WiFiBand band_, int channel_, int widthMHz_, int rssi_)
    : ssid(std::move(ssid_)),
      bssid(std::move(bssid_)),
      band(band_),
      channel(channel_),
      widthMHz(widthMHz_ <= 0 ? 20 : widthMHz_),
      rssi(rssi_) {}

OwnWiFi::OwnWiFi(WiFiBand band_, int channel_, int widthMHz_, std::optional<int> rssi_,
                 std::optional<int> noise_, std::optional<std::string> ssid_,
                 std::optional<std::string> bssid_)
    : band(band_),
      channel(channel_),
      widthMHz(widthMHz_ <= 0 ? 20 : widthMHz_),
      rssi(rssi_),
      noise(noise_),
      ssid(std::move(ssid_)),
      bssid(std::move(bssid_)) {}

// none_of is true for an empty list, so without the first test a scan that heard nothing would
// claim hidden names.
bool WiFiScanResult::namesHidden() const {
    return !networks.empty() &&
           std::none_of(networks.begin(), networks.end(), [](const auto& n) { return n.ssid.has_value(); });
}

namespace WiFiScanner {

// The bus address is captured by value, so the returned functions may outlive the argument.
Sources Sources::live(const std::string& busAddress) {
    return {[] { return platform::wirelessLink(); },
            [busAddress](const std::string& interface) {
                return platform::networkManagerScan(interface, 15, busAddress);
            },
            [] { return platform::wirelessScanDump(); }};
}

Outcome scan(const Sources& sources) {
    const auto link = sources.link();
    if (!link) {
        WiFiScanResult none;
        none.noInterface = true;
        return {none, {}};
    }
    // Comes before the dump, so that the dump can hold what a fresh scan found. Only an outright
    // failure ends here, with the request's own text as the error.
    const auto request = sources.request(link->interface);
    if (request.outcome == platform::NMScanRequest::Outcome::failed) return {std::nullopt, request.error};
    // Scanned, refused right after another scan, timed out or no NetworkManager: the kernel's cache is
    // the best there is.
    const auto dump = sources.dump();
    // Unread results are not an empty sky.
    if (!dump) return {std::nullopt, "the kernel's scan results could not be read."};
    return {fromDump(*dump), {}};
}

Outcome scan(const std::string& busAddress) {
    return scan(Sources::live(busAddress));
}

WiFiScanResult fromDump(const platform::WirelessScan& dump) {
    WiFiScanResult result;
    const platform::Nl80211ScannedBss* joined = nullptr;
    for (const auto& bss : dump.networks) {
        // Noted before the band checks, so an access point that is dropped from the list still
        // lends its width and address to the own link. The first associated entry wins.
        if (bss.associated && joined == nullptr) joined = &bss;
        const auto channel = platform::channelOfFrequency(bss.frequencyMHz);
        if (!channel) continue;
        const auto band = bandOfText(channel->band);
        if (!band) continue;
        // A missing signal counts as -100 dBm, which congestion() raises to its lowest weight,
        // 0.1: the network is counted but adds little load.
        result.networks.emplace_back(bss.ssid, bss.bssid, *band, channel->number, bss.widthMHz,
                                     bss.signalDbm.value_or(-100));
    }
    const auto& link = dump.link;
    const auto band = bandOfText(link.band);
    // Both are needed to compare channels. Without them `own` stays empty and advice() treats the
    // computer as not connected.
    if (link.channel && band) {
        std::optional<int> noise = link.noiseDbm;
        if (noise == 0) noise.reset();
        result.own = OwnWiFi(*band, *link.channel, joined != nullptr ? joined->widthMHz : 20, link.signalDbm,
                             noise, link.ssid, joined != nullptr ? joined->bssid : std::nullopt);
    }
    return result;
}

}  // namespace WiFiScanner

namespace WiFiChannelAnalysis {

// Finds the block of width `w` that holds the channel, counting whole blocks up from the start of
// its band section. Channel 48 at 80 MHz: 5000 + 240 - 10 - 5170 = 60, 60 / 80 = 0, so 5170 to
// 5250, the same block as channel 36. On 6 GHz channel 37 at 80 MHz gives 180 / 80 = 2, so 6105 to
// 6185. The clamp to 0 keeps a channel below the start in the first block.
Span span(WiFiBand band, int channel, int widthMHz) {
    const int w = std::max(widthMHz, 20);
    if (band == WiFiBand::ghz6) {
        const int lower = 5945 + w * std::max(0, floorDiv(5950 + 5 * channel - 10 - 5945, w));
        return {lower, lower + w};
    }
    // Blocks are counted afresh from channels 36, 100 and 149, whose 20 MHz lower edges are these
    // three values.
    const int base = channel >= 149 ? 5735 : channel >= 100 ? 5490 : 5170;
    const int lower = base + w * std::max(0, floorDiv(5000 + 5 * channel - 10 - base, w));
    return {lower, lower + w};
}

// Widths play no part on 2.4 GHz: channels 1 and 5 overlap, 1 and 6 do not. Elsewhere blocks that
// only touch do not overlap: at 20 MHz channel 36 ends at 5190, where channel 40 begins.
bool overlaps(std::pair<int, int> a, std::pair<int, int> b, WiFiBand band) {
    if (band == WiFiBand::ghz24) return std::abs(a.first - b.first) < 5;
    const auto x = span(band, a.first, a.second);
    const auto y = span(band, b.first, b.second);
    return x.lower < y.upper && y.lower < x.upper;
}

std::vector<ScannedNetwork> overlapping(const std::vector<ScannedNetwork>& networks, WiFiBand band,
                                        int channel, int widthMHz, std::optional<std::size_t> excluding) {
    std::vector<ScannedNetwork> out;
    for (std::size_t i = 0; i < networks.size(); ++i) {
        const auto& n = networks[i];
        if (n.band != band || (excluding && *excluding == i)) continue;
        if (overlaps({channel, widthMHz}, {n.channel, n.widthMHz}, band)) out.push_back(n);
    }
    return out;
}

// Tries the surest sign first: the address, compared without regard to case, then the name among
// networks on the same band and channel, then the signal strength. An address that matches nothing
// falls through to the later tests.
std::optional<std::size_t> ownIndex(const std::vector<ScannedNetwork>& networks, const OwnWiFi& own) {
    if (own.bssid) {
        const auto wanted = ascii::lowered(*own.bssid);
        for (std::size_t i = 0; i < networks.size(); ++i)
            if (networks[i].bssid && ascii::lowered(*networks[i].bssid) == wanted) return i;
    }
    std::vector<std::size_t> same;
    for (std::size_t i = 0; i < networks.size(); ++i)
        if (networks[i].band == own.band && networks[i].channel == own.channel) same.push_back(i);
    if (own.ssid)
        for (const auto i : same)
            if (networks[i].ssid == own.ssid) return i;
    if (own.rssi) {
        std::optional<std::size_t> best;
        int bestDifference = 0;
        for (const auto i : same) {
            // Only nameless entries are matched by strength; a named one has already failed the
            // name test or could not be put to it. With an own signal of -50, entries at -54 and
            // -58 differ by 4 and 8, so the first is taken; -58 alone is too far off and gives no
            // index.
            if (networks[i].ssid) continue;
            const int difference = std::abs(networks[i].rssi - *own.rssi);
            if (!best || difference < bestDifference) best = i, bestDifference = difference;
        }
        if (best && bestDifference < 7) return best;
    }
    return std::nullopt;
}

std::optional<int> overlapCount(const WiFiScanResult& result) {
    if (!result.own) return std::nullopt;
    const auto& own = *result.own;
    return static_cast<int>(
        overlapping(result.networks, own.band, own.channel, own.widthMHz, ownIndex(result.networks, own))
            .size());
}

std::vector<ChannelLoad> channelLoads(const std::vector<ScannedNetwork>& networks, WiFiBand band) {
    std::vector<ChannelLoad> loads;
    for (const auto& n : networks) {
        if (n.band != band) continue;
        auto it =
            std::find_if(loads.begin(), loads.end(), [&](const auto& l) { return l.channel == n.channel; });
        if (it == loads.end())
            loads.push_back({n.channel, 1, n.rssi});
        else
            ++it->count, it->strongest = std::max(it->strongest, n.rssi);
    }
    std::sort(loads.begin(), loads.end(), [](const auto& a, const auto& b) { return a.channel < b.channel; });
    return loads;
}

// A network at -50 dBm or stronger weighs 1, one at -70 weighs 20 / 40 = 0.5, and one at -90 or
// weaker still weighs 0.1, so a nonempty list never scores 0.
double congestion(const std::vector<ScannedNetwork>& networks) {
    double sum = 0;
    for (const auto& n : networks) sum += std::clamp((n.rssi + 90) / 40.0, 0.1, 1.0);
    return sum;
}

// Wider channels get fewer candidates, one for each block that span() would return, so no block is
// tried twice. On 5 GHz nothing from 52 to 144 is offered.
std::vector<int> candidates(WiFiBand band, int widthMHz) {
    switch (band) {
        case WiFiBand::ghz24: return {1, 6, 11};
        case WiFiBand::ghz5:
            if (widthMHz < 40) return {36, 40, 44, 48, 149, 153, 157, 161, 165};
            if (widthMHz < 80) return {36, 44, 149, 157};
            if (widthMHz < 160) return {36, 149};
            return {36};
        case WiFiBand::ghz6: {
            // Channel numbers are 5 MHz apart: 80 MHz steps by 16, giving 1, 17, 33, 49, 65, 81.
            // The floor of 4 keeps the step above 0, without which the loop would not end.
            const int step = widthMHz >= 20 ? widthMHz / 5 : 4;
            std::vector<int> out;
            for (int c = 1; c <= 93; c += step) out.push_back(c);
            return out;
        }
    }
    return {};
}

WiFiAdvice advice(const WiFiScanResult& result) {
    WiFiAdvice out;
    if (!result.own) {
        out.lines.emplace_back("This computer is not connected to Wi-Fi, so there is no channel to compare.");
        return out;
    }
    const auto& own = *result.own;
    const auto self = ownIndex(result.networks, own);
    const auto neighbours = overlapping(result.networks, own.band, own.channel, own.widthMHz, self);
    const auto n = static_cast<long long>(neighbours.size());
    const double load = congestion(neighbours);

    const std::string opening = fmt::format("Your router uses {} channel {}", title(own.band), own.channel);
    if (n == 0)
        out.lines.push_back(opening + " and shares it with no other network.");
    else if (n == 1)
        out.lines.push_back(opening + ", shared with 1 other network.");
    else
        out.lines.push_back(fmt::format("{}, shared with {} networks.", opening, n));

    if (n >= 3) {
        std::optional<int> best;
        double bestScore = 0;
        long long bestCount = 0;
        for (const int c : candidates(own.band, own.widthMHz)) {
            // A candidate can still share the own block, as 36 does for channel 44 at 80 MHz. It
            // then has the same neighbours and fails the test after the loop.
            if (c == own.channel) continue;
            const auto list = overlapping(result.networks, own.band, c, own.widthMHz, self);
            const double score = congestion(list);
            // The lowest score wins, not the lowest count, and on a tie the earlier candidate
            // stays.
            if (!best || score < bestScore)
                best = c, bestScore = score, bestCount = static_cast<long long>(list.size());
        }
        // A move must cut the count to a third and the load to half. With 6 neighbours and a load
        // of 3.0, the new channel may have at most 2 networks and a score of 1.5.
        if (best && 3 * bestCount <= n && bestScore <= 0.5 * load) {
            if (bestCount == 0)
                out.lines.push_back(fmt::format("Channel {} is free: no network nearby uses it.", *best));
            else if (bestCount == 1)
                out.lines.push_back(fmt::format("Channel {} is quieter: only 1 network uses it.", *best));
            else
                out.lines.push_back(
                    fmt::format("Channel {} is quieter: only {} networks use it.", *best, bestCount));
            out.betterChannel = *best;
        }
        if (own.band == WiFiBand::ghz24) {
            std::optional<int> five;
            double fiveScore = 0;
            long long fiveCount = 0;
            for (const int c : {36, 40, 44, 48, 149, 153, 157, 161, 165}) {
                // No index is excluded because the own link is on 2.4 GHz here. If no 5 GHz
                // network was heard, the score is 0 and the advice is given.
                const auto list = overlapping(result.networks, WiFiBand::ghz5, c, 20, std::nullopt);
                const double score = congestion(list);
                if (!five || score < fiveScore)
                    five = c, fiveScore = score, fiveCount = static_cast<long long>(list.size());
            }
            if (five && 3 * fiveCount <= n && fiveScore <= 0.5 * load) {
                out.lines.emplace_back("If your router can, prefer 5 GHz.");
                out.suggestsFiveGHz = true;
            }
        }
    }
    // -80 dBm over noise of -90 leaves 10 dB and gets the warning. Zero is tested again because an
    // OwnWiFi built elsewhere than fromDump() may carry it.
    if (own.rssi && own.noise && *own.noise != 0) {
        const long long d = *own.rssi - *own.noise;
        if (d < 15)
            out.lines.push_back(fmt::format(
                "The signal is only {} dB above the noise. A channel change will not fix that; moving closer "
                "to the router will.",
                d));
    }
    // Only the opening line is there, so no advice was added.
    if (out.lines.size() == 1) out.lines.emplace_back("Nothing to change.");
    return out;
}

}  // namespace WiFiChannelAnalysis
}  // namespace korvista
