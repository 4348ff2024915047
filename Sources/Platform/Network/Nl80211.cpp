/*
 * Reads the state of the Wi-Fi link and the kernel's cached scan results over generic netlink. A
 * request travels through GenericNetlink, which returns the raw attributes of each reply; the
 * parse functions walk these, nested sets included, and fill plain structs. wirelessLink resolves
 * the nl80211 family, picks a station interface and then adds signal, rate and noise for it.
 * wirelessScanDump starts from that link and dumps the networks seen by the same interface. The
 * parsers and channelOfFrequency do no input or output, so they work on any bytes or numbers
 * handed to them.
 */
#include "Platform/Network/Nl80211.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::platform {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Copies instead of casting the pointer, because a payload may not be aligned for T. Callers must
// have checked that sizeof(T) bytes are there.
template <typename T>
T load(const std::uint8_t* p) {
    T value{};
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Calls `visit` with each attribute's type and payload; false when an attribute runs past the end.
bool forEachAttribute(Bytes bytes, const std::function<void(std::uint16_t, Bytes)>& visit) {
    std::size_t at = 0;
    while (at + NLA_HDRLEN <= bytes.size()) {
        const auto header = load<nlattr>(bytes.data() + at);
        // A length below the header size would wrap the payload size below, and a length of zero
        // would keep the loop on the same spot for ever. Attributes before the bad one have
        // already been visited, so a caller that needs the whole set must discard its result on
        // false.
        if (header.nla_len < NLA_HDRLEN || at + header.nla_len > bytes.size()) return false;
        // The mask removes the flag bits for nested and byte-order, so types compare equal to the
        // plain constants.
        visit(static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
              bytes.subspan(at + NLA_HDRLEN, header.nla_len - NLA_HDRLEN));
        // Attributes start on 4-byte boundaries: one of length 7 moves on by 8. Padding after the
        // last may be missing; `at` then passes the end and the loop stops.
        at += NLA_ALIGN(header.nla_len);
    }
    return true;
}

std::optional<std::uint32_t> u32(Bytes b) {
    return b.size() >= 4 ? std::optional(load<std::uint32_t>(b.data())) : std::nullopt;
}
std::optional<std::uint16_t> u16(Bytes b) {
    return b.size() >= 2 ? std::optional(load<std::uint16_t>(b.data())) : std::nullopt;
}
// dBm values travel as one signed byte.
std::optional<int> s8(Bytes b) {
    return b.empty() ? std::nullopt : std::optional(static_cast<int>(static_cast<std::int8_t>(b[0])));
}
// Cuts at the first zero byte, as netlink strings usually carry their terminator. Not suitable for
// SSIDs, which may contain zero bytes.
std::string str(Bytes b) {
    std::string s(reinterpret_cast<const char*>(b.data()), b.size());
    if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

// The length field counts header and data but not the padding: 5 data bytes give nla_len 9 and
// take up 12 bytes, the last 3 zero. Header and data together must fit the 16-bit length field.
void putAttribute(std::vector<std::uint8_t>& out, std::uint16_t type, const void* data, std::size_t length) {
    nlattr header{};
    header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + length);
    header.nla_type = type;
    const auto start = out.size();
    out.resize(start + NLA_ALIGN(header.nla_len), 0);
    std::memcpy(out.data() + start, &header, sizeof header);
    std::memcpy(out.data() + start + NLA_HDRLEN, data, length);
}

// One generic netlink socket; every request waits at most a few seconds for its answer.
class GenericNetlink {
public:
    GenericNetlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC)) {
        if (!fd_) return;
        // Two seconds for each recv, not for a whole dump; a timeout ends the request as a failed
        // exchange.
        timeval limit{2, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    GenericNetlink(const GenericNetlink&) = delete;
    GenericNetlink& operator=(const GenericNetlink&) = delete;
    bool ok() const { return fd_.valid(); }

    // The attributes of every reply message, or absent on an error answer or a failed exchange.
    std::optional<std::vector<std::vector<std::uint8_t>>> request(
        std::uint16_t family, std::uint8_t command, bool dump, const std::vector<std::uint8_t>& attributes) {
        // A new number for each request lets the loop below tell its replies from late ones to an
        // earlier request that gave up.
        const std::uint32_t sequence = ++sequence_;
        // Both headers are filled in later, over these zeroed 20 bytes. With one 4-byte attribute
        // of 8 bytes in all, the message length becomes 28.
        std::vector<std::uint8_t> message(NLMSG_HDRLEN + GENL_HDRLEN);
        message.insert(message.end(), attributes.begin(), attributes.end());
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(message.size());
        header.nlmsg_type = family;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
        header.nlmsg_seq = sequence;
        genlmsghdr generic{};
        generic.cmd = command;
        generic.version = 1;
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + NLMSG_HDRLEN, &generic, sizeof generic);
        // The port id stays zero, which addresses the kernel.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) < 0)
            return std::nullopt;

        std::vector<std::vector<std::uint8_t>> replies;
        // recv discards the part of a datagram that does not fit, so the buffer is large; one
        // datagram can carry several messages of a dump, which the inner loop separates.
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            std::size_t at = 0;
            const auto size = static_cast<std::size_t>(n);
            while (at + NLMSG_HDRLEN <= size) {
                const auto reply = load<nlmsghdr>(buffer.data() + at);
                if (reply.nlmsg_len < NLMSG_HDRLEN || at + reply.nlmsg_len > size) return std::nullopt;
                const std::uint8_t* payload = buffer.data() + at + NLMSG_HDRLEN;
                const std::size_t payloadLength = reply.nlmsg_len - NLMSG_HDRLEN;
                // Moves on before the checks below, so that each `continue` goes to the next
                // message.
                at += NLMSG_ALIGN(reply.nlmsg_len);
                if (reply.nlmsg_seq != sequence) continue;
                // Ends a dump. One without entries therefore gives an empty list, which callers
                // can tell from a failure.
                if (reply.nlmsg_type == NLMSG_DONE) return replies;
                if (reply.nlmsg_type == NLMSG_ERROR) {
                    if (payloadLength < sizeof(nlmsgerr)) return std::nullopt;
                    const auto error = load<nlmsgerr>(payload);
                    if (error.error == 0) return replies;  // an acknowledgement
                    return std::nullopt;
                }
                if (payloadLength < GENL_HDRLEN) continue;
                replies.emplace_back(payload + GENL_HDRLEN, payload + payloadLength);
                // A plain request is complete with its first reply; a dump goes on until its end
                // message.
                if (!dump) return replies;
            }
        }
    }

private:
    FileDescriptor fd_;
    std::uint32_t sequence_ = 0;
};

// The kernel hands out the nl80211 family number at run time, so it is asked for by name from the
// controller, whose own id is fixed. The name is sent with its terminating zero, 8 bytes for
// "nl80211".
std::optional<std::uint16_t> familyId(GenericNetlink& netlink, const char* name) {
    std::vector<std::uint8_t> attributes;
    putAttribute(attributes, CTRL_ATTR_FAMILY_NAME, name, std::strlen(name) + 1);
    const auto replies = netlink.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, false, attributes);
    if (!replies || replies->empty()) return std::nullopt;
    std::optional<std::uint16_t> id;
    forEachAttribute(replies->front(), [&](std::uint16_t type, Bytes payload) {
        if (type == CTRL_ATTR_FAMILY_ID) id = u16(payload);
    });
    return id;
}

}  // namespace

// An entry without an interface index is refused, because wirelessLink chooses by the index and
// uses it in its later requests. The separate flag tells a missing index from one that is zero.
std::optional<Nl80211Interface> parseNl80211Interface(std::span<const std::uint8_t> attributes) {
    Nl80211Interface out;
    bool hasIndex = false;
    const bool wellFormed = forEachAttribute(attributes, [&](std::uint16_t type, Bytes payload) {
        switch (type) {
            case NL80211_ATTR_IFINDEX:
                if (const auto v = u32(payload)) out.ifindex = *v, hasIndex = true;
                break;
            case NL80211_ATTR_IFNAME: out.name = str(payload); break;
            case NL80211_ATTR_IFTYPE: out.type = u32(payload).value_or(0); break;
            case NL80211_ATTR_WIPHY_FREQ: out.frequencyMHz = u32(payload); break;
            // Kept at full length rather than cut at a zero byte, as an SSID is raw bytes.
            case NL80211_ATTR_SSID:
                out.ssid = std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
                break;
            default: break;
        }
    });
    if (!wellFormed || !hasIndex) return std::nullopt;
    return out;
}

// The figures lie up to three levels deep: station info, then the transmit rate, then its number.
// A broken station info set is dropped, whereas a reply with no such set gives an absent result.
std::optional<Nl80211Station> parseNl80211Station(std::span<const std::uint8_t> attributes) {
    std::optional<Nl80211Station> out;
    bool wellFormed = forEachAttribute(attributes, [&](std::uint16_t type, Bytes info) {
        if (type != NL80211_ATTR_STA_INFO) return;
        Nl80211Station station;
        const bool ok = forEachAttribute(info, [&](std::uint16_t field, Bytes value) {
            if (field == NL80211_STA_INFO_SIGNAL) station.signalDbm = s8(value);
            if (field != NL80211_STA_INFO_TX_BITRATE) return;
            // Both figures are collected before choosing, so their order in the message does not
            // matter. A 32-bit value of 8667 gives 866.7 Mbit/s; a zero there falls back to the
            // 16-bit one, which ends at 6553.5.
            std::optional<std::uint32_t> wide;
            std::optional<std::uint16_t> narrow;
            forEachAttribute(value, [&](std::uint16_t rate, Bytes number) {
                if (rate == NL80211_RATE_INFO_BITRATE32) wide = u32(number);
                if (rate == NL80211_RATE_INFO_BITRATE) narrow = u16(number);
            });
            // Units of 100 kbit/s; the 32-bit figure is the one that does not overflow on fast links.
            if (wide && *wide > 0)
                station.transmitRateMbps = *wide / 10.0;
            else if (narrow)
                station.transmitRateMbps = *narrow / 10.0;
        });
        if (ok) out = station;
    });
    if (!wellFormed) return std::nullopt;
    return out;
}

std::optional<Nl80211Survey> parseNl80211Survey(std::span<const std::uint8_t> attributes) {
    std::optional<Nl80211Survey> out;
    const bool wellFormed = forEachAttribute(attributes, [&](std::uint16_t type, Bytes info) {
        if (type != NL80211_ATTR_SURVEY_INFO) return;
        Nl80211Survey survey;
        const bool ok = forEachAttribute(info, [&](std::uint16_t field, Bytes value) {
            if (field == NL80211_SURVEY_INFO_FREQUENCY) survey.frequencyMHz = u32(value);
            if (field == NL80211_SURVEY_INFO_NOISE) survey.noiseDbm = s8(value);
            // A flag attribute: its presence is the answer and its payload is not looked at.
            if (field == NL80211_SURVEY_INFO_IN_USE) survey.inUse = true;
        });
        if (ok) out = survey;
    });
    if (!wellFormed) return std::nullopt;
    return out;
}

// Starts from 20 MHz and widens as elements say so: HT can raise it to 40, VHT further, and the 6
// GHz part of the HE element has the last word. An element cut off at the end stops the walk, and
// what was found before it still counts.
int channelWidthFromElements(std::span<const std::uint8_t> elements) {
    int width = 20;
    std::optional<int> vht;
    std::optional<int> he6;
    // Two-byte headers: element id and length.
    std::size_t at = 0;
    // Takes the width code and the two channel centre segments. With code 1, segments 42 and 50
    // lie 8 apart and give 160, while 42 and 0 give 80. Split 80+80 is reported as 160 too.
    const auto vhtWidth = [](Bytes v) -> std::optional<int> {
        if (v.size() < 3) return std::nullopt;
        const int seg0 = v[1];
        const int seg1 = v[2];
        switch (v[0]) {
            case 1:
                // 160 and 80+80 are told by the second segment since 802.11-2016.
                if (seg1 != 0 && std::abs(seg1 - seg0) >= 8) return 160;
                return 80;
            case 2:
            case 3: return 160;
            default: return std::nullopt;  // 20 or 40: the HT element says which
        }
    };
    while (at + 2 <= elements.size()) {
        const std::uint8_t id = elements[at];
        const std::size_t length = elements[at + 1];
        if (at + 2 + length > elements.size()) break;
        const Bytes body = elements.subspan(at + 2, length);
        at += 2 + length;
        if (id == 61 && body.size() >= 2) {  // HT operation
            // The low two bits place the second channel, 1 above and 3 below; bit 2 allows widths
            // over 20. So 0x05 gives 40 MHz, while 0x01 stays at 20.
            const int offset = body[1] & 0x03;
            const bool anyWidth = (body[1] & 0x04) != 0;
            if ((offset == 1 || offset == 3) && anyWidth) width = std::max(width, 40);
        } else if (id == 192) {  // VHT operation
            vht = vhtWidth(body);
        } else if (id == 255 && body.size() >= 7 && body[0] == 36) {  // HE operation (an extension)
            // Three bytes, lowest first, whose bits tell which optional parts follow: 00 00 02
            // becomes 0x020000, so only bit 17 is set.
            const std::uint32_t params = body[1] | (body[2] << 8) | (body[3] << 16);
            std::size_t next = 7;  // ext id, parameters (3), BSS colour (1), basic HE-MCS set (2)
            // The optional parts follow one another, so `next` must step over each one present
            // even when its content is of no use. With bits 14 and 17 set, the 6 GHz part starts
            // at 7 + 3 = 10 and the body needs at least 15 bytes.
            if ((params & (1u << 14)) != 0) {
                if (body.size() >= next + 3)
                    if (const auto w = vhtWidth(body.subspan(next, 3))) vht = vht ? std::max(*vht, *w) : *w;
                next += 3;
            }
            if ((params & (1u << 15)) != 0) next += 1;
            if ((params & (1u << 17)) != 0 && body.size() >= next + 5) {
                static constexpr int kWidths[] = {20, 40, 80, 160};
                // The low two bits of the control byte index the table, and the mask keeps the
                // index within its four entries: 2 gives 80.
                he6 = kWidths[body[next + 1] & 0x03];
            }
        }
    }
    if (vht) width = std::max(width, *vht);
    // Replaces the width instead of taking the larger one, so this figure wins even when it is
    // smaller.
    if (he6) width = *he6;
    return width;
}

std::optional<Nl80211ScannedBss> parseNl80211ScanEntry(std::span<const std::uint8_t> attributes) {
    std::optional<Nl80211ScannedBss> out;
    const bool wellFormed = forEachAttribute(attributes, [&](std::uint16_t type, Bytes info) {
        if (type != NL80211_ATTR_BSS) return;
        Nl80211ScannedBss bss;
        // Views into the reply, not copies. The choice between them waits until the walk is over,
        // since either may come first.
        std::optional<Bytes> beaconElements;
        std::optional<Bytes> probeElements;
        const bool ok = forEachAttribute(info, [&](std::uint16_t field, Bytes value) {
            switch (field) {
                case NL80211_BSS_BSSID:
                    // An address of any other length is ignored. Each byte gives two digits, high
                    // half first: 0xa4 becomes "a4".
                    if (value.size() == 6) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        std::string text;
                        for (std::size_t i = 0; i < 6; ++i) {
                            if (i > 0) text += ':';
                            text += kHex[value[i] >> 4];
                            text += kHex[value[i] & 0x0f];
                        }
                        bss.bssid = text;
                    }
                    break;
                case NL80211_BSS_FREQUENCY: bss.frequencyMHz = u32(value).value_or(0); break;
                case NL80211_BSS_SIGNAL_MBM:
                    // Signed hundredths of a dBm carried in an unsigned field. 4294961146 is -6150
                    // once cast, which is -61.5 and rounds to -62; without the cast it would be a
                    // huge positive number.
                    if (const auto mbm = u32(value))
                        bss.signalDbm =
                            static_cast<int>(std::lround(static_cast<std::int32_t>(*mbm) / 100.0));
                    break;
                case NL80211_BSS_STATUS:
                    // An unreadable status becomes a value that is not the associated one.
                    bss.associated = u32(value).value_or(~0u) == NL80211_BSS_STATUS_ASSOCIATED;
                    break;
                case NL80211_BSS_INFORMATION_ELEMENTS: probeElements = value; break;
                case NL80211_BSS_BEACON_IES: beaconElements = value; break;
                default: break;
            }
        });
        if (!ok) return;
        // The probe response's elements are the newer; the beacon's stand in when there is none.
        const Bytes elements = probeElements ? *probeElements : beaconElements ? *beaconElements : Bytes{};
        // Looks for the first element with id 0, the SSID: 00 04 followed by four bytes is a
        // four-byte name. A length of zero, as hidden networks send, leaves the name unset.
        for (std::size_t at = 0; at + 2 <= elements.size();) {
            const std::size_t length = elements[at + 1];
            if (at + 2 + length > elements.size()) break;
            if (elements[at] == 0) {
                if (length > 0)
                    bss.ssid = std::string(reinterpret_cast<const char*>(elements.data() + at + 2), length);
                break;
            }
            at += 2 + length;
        }
        bss.widthMHz = channelWidthFromElements(elements);
        out = bss;
    });
    if (!wellFormed) return std::nullopt;
    return out;
}

// Maps a centre frequency to channel and band with each band's own base: 2437 gives 6, 5180 gives
// 36 and 5955 gives 1. Frequencies outside the listed ranges give nothing.
std::optional<WirelessChannel> channelOfFrequency(std::uint32_t mhz) {
    const int f = static_cast<int>(mhz);
    // Channel 14 lies off the 5 MHz grid; the formula below would make it 15.
    if (f == 2484) return WirelessChannel{14, "2.4 GHz"};
    if (f >= 2412 && f <= 2472) return WirelessChannel{(f - 2407) / 5, "2.4 GHz"};
    // A single channel below the regular 6 GHz range, where the next formula would give a negative
    // number.
    if (f == 5935) return WirelessChannel{2, "6 GHz"};
    if (f >= 5955 && f <= 7115) return WirelessChannel{(f - 5950) / 5, "6 GHz"};
    if (f >= 5000 && f <= 5900) return WirelessChannel{(f - 5000) / 5, "5 GHz"};
    // 4940 gives 188; the channel is known but no band name is given.
    if (f >= 4910 && f <= 4980) return WirelessChannel{(f - 4000) / 5, std::nullopt};
    return std::nullopt;
}

// Gives nothing if no station interface can be found. Once one is chosen, a failed station or
// survey request just leaves its own fields unset.
std::optional<WirelessLink> wirelessLink() {
    GenericNetlink netlink;
    if (!netlink.ok()) return std::nullopt;
    const auto family = familyId(netlink, "nl80211");
    if (!family) return std::nullopt;  // no wireless support in this kernel
    const auto interfaces = netlink.request(*family, NL80211_CMD_GET_INTERFACE, true, {});
    if (!interfaces) return std::nullopt;

    std::optional<Nl80211Interface> chosen;
    for (const auto& reply : *interfaces) {
        const auto parsed = parseNl80211Interface(reply);
        if (!parsed || parsed->type != NL80211_IFTYPE_STATION) continue;
        // The lowest index wins, so the choice does not depend on the order of the dump.
        if (!chosen || parsed->ifindex < chosen->ifindex) chosen = parsed;
    }
    if (!chosen) return std::nullopt;

    WirelessLink link;
    link.interface = chosen->name;
    // An empty name is treated like a missing one.
    if (chosen->ssid && !chosen->ssid->empty()) link.ssid = chosen->ssid;
    if (chosen->frequencyMHz)
        if (const auto channel = channelOfFrequency(*chosen->frequencyMHz)) {
            link.channel = channel->number;
            link.band = channel->band;
        }

    std::vector<std::uint8_t> byIndex;
    putAttribute(byIndex, NL80211_ATTR_IFINDEX, &chosen->ifindex, sizeof chosen->ifindex);
    if (const auto stations = netlink.request(*family, NL80211_CMD_GET_STATION, true, byIndex)) {
        // In station mode the one peer is the access point.
        for (const auto& reply : *stations)
            if (const auto station = parseNl80211Station(reply)) {
                link.signalDbm = station->signalDbm;
                link.transmitRateMbps = station->transmitRateMbps;
                break;
            }
    }
    // The survey has entries for several channels; the noise is taken from the one marked as in
    // use.
    if (const auto surveys = netlink.request(*family, NL80211_CMD_GET_SURVEY, true, byIndex)) {
        for (const auto& reply : *surveys)
            if (const auto survey = parseNl80211Survey(reply); survey && survey->inUse) {
                link.noiseDbm = survey->noiseDbm;
                break;
            }
    }
    return link;
}

// Reads what the kernel already has and starts no scan itself. Without a link there is no result,
// but a failed scan dump still returns the link with an empty network list.
std::optional<WirelessScan> wirelessScanDump() {
    auto link = wirelessLink();
    if (!link) return std::nullopt;
    GenericNetlink netlink;
    if (!netlink.ok()) return std::nullopt;
    const auto family = familyId(netlink, "nl80211");
    if (!family) return std::nullopt;
    // The link carries the interface's name, not its index, so the index is looked up again; 0
    // means the interface has gone in the meantime. This must come before the link is moved away
    // below.
    const std::uint32_t index = ::if_nametoindex(link->interface.c_str());
    if (index == 0) return std::nullopt;
    WirelessScan scan;
    scan.link = std::move(*link);
    std::vector<std::uint8_t> byIndex;
    putAttribute(byIndex, NL80211_ATTR_IFINDEX, &index, sizeof index);
    if (const auto replies = netlink.request(*family, NL80211_CMD_GET_SCAN, true, byIndex))
        for (const auto& reply : *replies)
            if (auto bss = parseNl80211ScanEntry(reply)) scan.networks.push_back(std::move(*bss));
    return scan;
}

}  // namespace korvista::platform
