/*
 * Fetches the server's screen resources once, then walks the outputs and keeps those that are
 * connected and driven by a CRTC whose mode is in the shared mode table. Timings from that table
 * become rates through modeRate, and the output properties become the HDR and variable refresh
 * answers through edidOffersHdr and flagSet. A missing reply ends the query, skips the output or
 * leaves a flag false, so the caller sees a shorter or plainer list and no error.
 */
#include "Platform/Windows/Displays.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace korvista::platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb allocates replies with malloc and leaves them to the caller, so each one is wrapped at once;
// a null reply is fine.
template <typename T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

// An atom that exists on the server; none when no client or driver ever named it.
xcb_atom_t existingAtom(xcb_connection_t* c, std::string_view name) {
    // The 1 asks for an existing atom only, so the lookup adds no name to the server.
    const auto r = reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// An output property's value as bytes in the server's order of its items; empty when the output has none.
struct Property {
    std::uint8_t format = 0;  // bits per item
    std::vector<std::uint8_t> bytes;
};

Property outputProperty(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t atom,
                        std::uint32_t longLength) {
    Property p;
    if (atom == XCB_ATOM_NONE) return p;
    // The length is counted in 4-byte units whatever the item format, so 512 asks for up to 2048
    // bytes.
    const auto r = reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, atom, XCB_ATOM_ANY, 0, longLength, 0, 0), nullptr));
    // Format 0 is the server's answer for a property that does not exist.
    if (!r || r->format == 0) return p;
    const auto* data = xcb_randr_get_output_property_data(r.get());
    const int length = xcb_randr_get_output_property_data_length(r.get());
    p.format = r->format;
    if (length > 0) p.bytes.assign(data, data + length);
    return p;
}

// A 32-bit integer property read as set when its first item is not zero.
bool flagSet(const Property& p) {
    if (p.format != 32 || p.bytes.size() < 4) return false;
    std::uint32_t value = 0;
    // Copied out because a byte buffer may not be read through a 32-bit pointer.
    std::memcpy(&value, p.bytes.data(), sizeof value);
    return value != 0;
}

}  // namespace

bool edidOffersHdr(std::span<const std::uint8_t> edid) {
    constexpr std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    constexpr std::size_t kBlock = 128;
    // The size test comes first, so the header comparison cannot read past a short input.
    if (edid.size() < kBlock || !std::equal(std::begin(header), std::end(header), edid.begin())) return false;
    // A last piece shorter than 128 bytes is left out: 300 bytes give the base block and one
    // extension, at 128.
    for (std::size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
        const auto block = edid.subspan(at, kBlock);
        if (block[0] != 0x02) continue;  // not a CTA-861 extension
        // The data blocks lie between byte 4 and the offset of the detailed timings.
        const std::size_t end = std::min<std::size_t>(block[2], kBlock - 1);
        // A data block is one header byte, with the tag in the top three bits and the payload
        // length in the low five, and then the payload. 0xE6 gives tag 7 and length 6, so the next
        // block starts 7 bytes on. An end of 4 or less means there are no data blocks, and the cap
        // of 127 keeps the checksum byte out.
        for (std::size_t i = 4; i < end;) {
            const unsigned tag = block[i] >> 5;
            const std::size_t length = block[i] & 0x1F;
            // A block that claims to run past the end stops the walk. In the test that follows,
            // 0x0C picks bits 2 and 3, PQ and HLG: a transfer byte of 0x05 passes, while 0x03,
            // with only the two gamma curves, does not.
            if (i + 1 + length > end) break;
            // Extended tag 6: HDR static metadata, whose first byte lists the transfer functions.
            if (tag == 7 && length >= 2 && block[i + 1] == 0x06 && (block[i + 2] & 0x0C) != 0) return true;
            i += 1 + length;
        }
    }
    return false;
}

// Compares prefixes because a number follows the type: "eDP-1" matches, "DP-1" does not.
bool isBuiltInConnector(std::string_view connector) {
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"})
        if (connector.substr(0, prefix.size()) == prefix) return true;
    return false;
}

double modeRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, bool interlace,
                bool doubleScan) {
    // With a clock of 148500000 and totals of 2200 by 1125 the result is 60. At 74250000 the same
    // frame gives 30, or 60 when interlaced, since each field has half the lines.
    if (htotal == 0 || vtotal == 0) return 0;
    double lines = vtotal;
    if (doubleScan) lines *= 2;
    if (interlace) lines /= 2;
    return static_cast<double>(dotClock) / (static_cast<double>(htotal) * lines);
}

std::vector<OutputMode> randrOutputs(const char* display) {
    std::vector<OutputMode> out;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (c == nullptr) return out;
    // Even a connection in an error state has to be disconnected, so it gets its owner before the
    // error test.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c) != 0) return out;

    const auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2)) return out;

    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // screenNumber comes from the display string: ":0.1" means the second root.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return out;
    const xcb_window_t root = it.data->root;

    const auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return out;

    // CRTCs and outputs name their modes by id alone; sizes and timings are found in this table.
    std::map<std::uint32_t, xcb_randr_mode_info_t> modes;
    const xcb_randr_mode_info_t* modeInfo = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i)
        modes[modeInfo[i].id] = modeInfo[i];
    const xcb_atom_t edidAtom = existingAtom(c, "EDID");
    const xcb_atom_t vrrAtom = existingAtom(c, "vrr_capable");
    const auto rateOf = [](const xcb_randr_mode_info_t& m) {
        return modeRate(m.dot_clock, m.htotal, m.vtotal, (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0,
                        (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0);
    };

    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        const auto info = reply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        // A connected output without a CRTC is switched off and has no current mode.
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
        const auto crtc = reply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE) continue;
        const auto current = modes.find(crtc->mode);
        if (current == modes.end()) continue;

        OutputMode o;
        // The name in the reply has no terminating zero, so its length must be used.
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        o.connector.assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        o.refresh = rateOf(current->second);
        // This is the mode's size, not the CRTC's, so a rotated screen keeps its unrotated width
        // and height.
        o.width = current->second.width;
        o.height = current->second.height;
        const xcb_randr_mode_t* own = xcb_randr_get_output_info_modes(info.get());
        // Rates stay in the order of the output's own mode list, and equal ones are not merged.
        for (int m = 0; m < xcb_randr_get_output_info_modes_length(info.get()); ++m)
            if (const auto found = modes.find(own[m]); found != modes.end() &&
                                                       found->second.width == current->second.width &&
                                                       found->second.height == current->second.height)
                o.sameSizeRates.push_back(rateOf(found->second));
        o.builtIn = isBuiltInConnector(o.connector);
        // 512 items of 32 bits: an EDID with fifteen extension blocks.
        o.hdr = edidOffersHdr(outputProperty(c, outputs[i], edidAtom, 512).bytes);
        o.variableRefresh = flagSet(outputProperty(c, outputs[i], vrrAtom, 1));
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace korvista::platform
