/*
 * Builds the payload of a state packet from a DeviceState, choosing the byte layout first by the
 * model kind and then, for Generic models, by the protocol in the model's catalogue entry. Each
 * builder sizes a zero-filled buffer and writes fields at fixed offsets through the small put_
 * helpers. Absent values become bytes the parser reads as absent: 0xFF for a battery, zeros for a
 * version, 0xFF for each band of a missing curve. sample_state fills a realistic state for the
 * model and stores its built payload in `raw` last, so the two stay consistent.
 */
#include "emulator/state_builder.hpp"

#include <algorithm>

namespace hushlink::emulator {

using namespace std::string_literals;

namespace {

using protocol::BatteryKind;
using protocol::Bytes;
using protocol::DeviceState;
using protocol::Layout;
using protocol::Model;
using protocol::ProtocolKind;

using Kind = protocol::Model::Kind;

// Raw battery byte for a percentage: the inverse of
// min(((b + k) × 100 + ⌊d/2⌋) ÷ d, 100); 0xFF when absent.
std::uint8_t battery_byte(const std::optional<std::uint8_t>& percent, int divisions, int offset) {
    // Example: 80% with five divisions gives (400 + 50) / 100 = 4, and the forward formula gives
    // (4 × 100 + 2) / 5 = 80. Zero divisions would make the forward formula divide by zero, so
    // 0xFF is returned instead.
    if (!percent || divisions == 0) return 0xFF;
    const int raw = (*percent * divisions + 50) / 100 - offset;
    // The clamp keeps a negative result (a large offset) at 0 and keeps 0xFF free to mean
    // "absent".
    return static_cast<std::uint8_t>(std::clamp(raw, 0, 0xFE));
}

void put_text(Bytes& p, std::size_t at, std::size_t width, std::string_view text) {
    // Text longer than `width` is cut and shorter text is zero-padded; the buffer must already
    // hold at + width bytes.
    for (std::size_t i = 0; i < width; ++i) p[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

void put_version(Bytes& p, std::size_t at, const std::optional<std::string>& version) {
    // Version fields are a fixed 5 bytes; an absent version is all zeros.
    if (version) put_text(p, at, 5, *version);
    else std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(at), 5, 0x00);
}

void put_bands(Bytes& p, std::size_t at, std::size_t count, const std::optional<std::array<std::int16_t, 10>>& bands) {
    for (std::size_t i = 0; i < count; ++i) {
        // Each gain is stored shifted by +120 and clamped to a byte, so −120 gives 0 and 30 gives
        // 150. Bands past the tenth are written as 120, meaning zero gain. A missing curve fills
        // every band with 0xFF.
        p[at + i] = bands ? static_cast<std::uint8_t>(std::clamp((i < 10 ? (*bands)[i] : 0) + 120, 0, 255)) : 0xFF;
    }
}

void put_u16(Bytes& p, std::size_t at, std::uint16_t v) {
    // Little-endian: preset 4 is written as 04 00.
    p[at] = static_cast<std::uint8_t>(v & 0xFF);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint8_t flag(bool on) { return on ? 1 : 0; }
// The high field goes in the upper nibble and the low field in the lower one, so a slot built from
// 0x3F writes 0x3F back.
std::uint8_t assignment(const protocol::ButtonSlot& s) { return static_cast<std::uint8_t>((s.high << 4) | (s.low & 0x0F)); }
std::uint8_t mode_nibble(const DeviceState& s, const protocol::ButtonSlot& slot) {
    // Of the two nibbles, the low one applies when both earbuds are in use and the high one
    // otherwise.
    return s.tws_both ? slot.low : slot.high;
}

// Bytes 0..43, shared by the P20i and P30i layouts.
void put_earbud_head(Bytes& p, const DeviceState& s, int divisions) {
    // The host byte is inverted: 0 means the left bud is the host.
    p[0] = s.host_left ? 0 : 1;
    p[1] = flag(s.tws_both);
    p[2] = battery_byte(s.battery1, divisions, 0);
    p[3] = battery_byte(s.battery2, divisions, 0);
    p[4] = flag(s.charging1);
    p[5] = flag(s.charging2);
    put_version(p, 6, s.firmware1);
    put_version(p, 11, s.firmware2);
    put_text(p, 16, 16, s.serial);
    put_u16(p, 32, s.eq_preset);
    put_bands(p, 34, 10, s.eq_bands);
}

//  0 host (0 = left)   1 both earbuds   2,3 batteries ÷5   4,5 charging
//  6..15 firmware      16..31 serial    32..33 preset      34..43 bands
//  55+2i enable, 56+2i assignment (six slots)   71 gaming   72 touch tone
Bytes p20i_payload(const DeviceState& s) {
    // Bytes 44..54 are not written and stay zero.
    Bytes p(73, 0);
    put_earbud_head(p, s, 5);
    for (std::size_t i = 0; i < 6 && i < s.buttons.size(); ++i) {
        const auto& slot = s.buttons[i];
        // The parser reports 15 for a disabled slot; a slot whose own nibble
        // is 15 reads the same either way and is kept enabled.
        const bool disabled = slot.action == protocol::kActionOff && mode_nibble(s, slot) != protocol::kActionOff;
        // Example: in the P20i sample, the left long press has byte 0x00 and action 15, and with
        // both buds in use its live nibble is 0. That differs from 15, so the slot is written as
        // disabled.
        p[55 + 2 * i] = disabled ? 0 : 1;
        p[56 + 2 * i] = assignment(slot);
    }
    p[71] = flag(s.gaming);
    p[72] = flag(s.touch_tone);
    return p;
}

//  0..43 as P20i (batteries ÷10)   55+i assignment (eight slots)
//  63 ambient cycle   64..70 noise block   72 touch tone   73 dual
//  74 surround   75,76 auto power-off   77 low-battery prompt   78 gaming
Bytes p30i_payload(const DeviceState& s) {
    // Byte 71 is not written and stays zero.
    Bytes p(79, 0);
    put_earbud_head(p, s, 10);
    for (std::size_t i = 0; i < 8 && i < s.buttons.size(); ++i) p[55 + i] = assignment(s.buttons[i]);
    p[63] = s.ambient_cycle.value_or(0);
    if (s.noise) {
        const auto& n = *s.noise;
        p[64] = static_cast<std::uint8_t>(n.ambient);
        // The manual level goes in the high nibble and the adaptive level in the low one; the
        // sample's 3 and 4 give 0x34.
        p[65] = static_cast<std::uint8_t>(((n.manual & 0x0F) << 4) | (n.adaptive & 0x0F));
        p[66] = static_cast<std::uint8_t>(n.ambient);
        p[67] = static_cast<std::uint8_t>(n.anc_mode);
        // Bit 0 holds wind, bit 1 holds wind detected.
        p[68] = static_cast<std::uint8_t>(flag(n.wind) | (flag(n.wind_detected) << 1));
        p[69] = n.sensitivity;
        p[70] = static_cast<std::uint8_t>(n.scene);
    } else {
        // Bytes 65..70 stay zero here.
        p[64] = 0xFF;  // rejected by the noise decoder
    }
    p[72] = flag(s.touch_tone);
    p[73] = flag(s.dual_connections.value_or(false));
    p[74] = flag(s.surround.value_or(false));
    p[75] = flag(s.auto_power_off ? s.auto_power_off->enabled : false);
    // Without an auto power-off setting, both the flag and the index are 0.
    p[76] = s.auto_power_off ? s.auto_power_off->index : 0;
    p[77] = flag(s.low_battery_prompt.value_or(false));
    p[78] = flag(s.gaming);
    return p;
}

Bytes generic_payload(const DeviceState& s, const Layout& layout) {
    // The size grows to reach the furthest field the layout has: two 5-byte versions, a 16-byte
    // serial, or a 2-byte preset plus its bands. For example, a firmware offset of 6 needs at
    // least 16 bytes.
    std::size_t size = 6;  // TWS and battery bytes
    if (layout.firmware) size = std::max<std::size_t>(size, *layout.firmware + 10u);
    if (layout.serial) size = std::max<std::size_t>(size, *layout.serial + 16u);
    if (layout.eq) size = std::max<std::size_t>(size, layout.eq->offset + layout.eq->bands + 2u);
    Bytes p(size, 0);
    // Example with offset 1 and ten divisions: 100% gives (1000 + 50) / 100 − 1 = 9, and the
    // forward formula gives ((9 + 1) × 100 + 5) / 10 = 100.
    const int d = layout.battery_divisions;
    const int k = layout.battery_offset;
    if (layout.tws) {
        p[0] = s.host_left ? 0 : 1;
        p[1] = flag(s.tws_both);
    }
    // The single-battery kinds write bytes 0 and 1 after the TWS bytes, so they overwrite them in
    // a layout that has both.
    switch (layout.battery) {
        case BatteryKind::DualWithCharging:
            p[2] = battery_byte(s.battery1, d, k);
            p[3] = battery_byte(s.battery2, d, k);
            p[4] = flag(s.charging1);
            p[5] = flag(s.charging2);
            break;
        case BatteryKind::DualLevel:
            p[2] = battery_byte(s.battery1, d, k);
            p[3] = battery_byte(s.battery2, d, k);
            break;
        case BatteryKind::Single:
            p[0] = battery_byte(s.battery1, d, k);
            p[1] = flag(s.charging1);
            break;
        case BatteryKind::SingleLevel:
            p[0] = battery_byte(s.battery1, d, k);
            break;
    }
    if (layout.firmware) {
        put_version(p, *layout.firmware, s.firmware1);
        // The second version follows the first directly. The serial is written after the versions,
        // so where the fields overlap the serial's bytes win.
        put_version(p, *layout.firmware + 5u, s.firmware2);
    }
    if (layout.serial) put_text(p, *layout.serial, 16, s.serial);
    if (layout.eq) {
        put_u16(p, layout.eq->offset, s.eq_preset);
        // The bands start right after the 2-byte preset.
        put_bands(p, layout.eq->offset + 2u, layout.eq->bands, s.eq_bands);
    }
    return p;
}

//  0 charging   1 battery ÷5   2 volume   5..9 firmware   10..25 serial   26 preset
Bytes a3116_payload(const DeviceState& s) {
    // Bytes 3 and 4 are not written and stay zero.
    Bytes p(27, 0);
    p[0] = flag(s.charging1);
    p[1] = battery_byte(s.battery1, 5, 0);
    p[2] = s.volume.value_or(0);
    put_version(p, 5, s.firmware1);
    put_text(p, 10, 16, s.serial);
    p[26] = static_cast<std::uint8_t>(s.eq_preset);
    return p;
}

//  0 volume   1 battery ÷5   7..11 firmware   12..27 serial   33 preset
//  34 + 3X  ten 3-byte curve records; X = 1, 3, 8 carry low, mid, high
Bytes a31x1_payload(const DeviceState& s) {
    // Sixty-four bytes hold the ten 3-byte curve records that run from byte 34 to byte 63.
    Bytes p(64, 0);
    p[0] = s.volume.value_or(0);
    p[1] = battery_byte(s.battery1, 5, 0);
    put_version(p, 7, s.firmware1);
    put_text(p, 12, 16, s.serial);
    p[33] = static_cast<std::uint8_t>(s.eq_preset);
    for (std::size_t x = 0; x < 10; ++x) {
        // Every record is first filled with a gain byte of 120 (zero gain) followed by 7 and 10.
        p[34 + 3 * x] = 120;
        p[35 + 3 * x] = 7;
        p[36 + 3 * x] = 10;
    }
    p[35 + 3 * 8] = 1;
    const std::array<std::size_t, 3> records = {1, 3, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        // An absent curve is written as an out-of-range value the parser rejects.
        p[34 + 3 * records[i]] =
            s.eq_bands ? static_cast<std::uint8_t>(std::clamp((*s.eq_bands)[i] + 120, 60, 180)) : 0;
    }
    return p;
}

protocol::ButtonSlot slot(Side side, Press press, std::uint8_t byte, std::uint8_t action) {
    // The byte is split into its low and high nibbles, which follow `action` in ButtonSlot's field
    // order; 0x3F gives low 15 and high 3.
    return {side, press, action, static_cast<std::uint8_t>(byte & 0x0F), static_cast<std::uint8_t>(byte >> 4)};
}

}  // namespace

Bytes build_state_payload(const DeviceState& s) {
    // The fixed earbud kinds come first: A20i and P2Mini share the P20i layout. A Generic model
    // falls through to its catalogue protocol.
    switch (s.model.kind) {
        case Kind::P20i:
        case Kind::A20i:
        case Kind::P2Mini:
            return p20i_payload(s);
        case Kind::P30i:
            return p30i_payload(s);
        case Kind::Catalog:
            return Bytes(91, 0);
        case Kind::Generic:
            break;
    }
    const auto& protocol = s.model.entry->protocol;
    switch (protocol.kind) {
        case ProtocolKind::Generic:
            return generic_payload(s, protocol.layout);
        case ProtocolKind::SpeakerA3116:
            return a3116_payload(s);
        case ProtocolKind::SpeakerA31X1:
            return a31x1_payload(s);
        // Earbud protocol kinds reached through a Generic model have no builder here and get the
        // same 91 zero bytes as a Catalog model.
        case ProtocolKind::P30i:
        case ProtocolKind::P20i:
        case ProtocolKind::P20Compatible:
        case ProtocolKind::Unknown:
            break;
    }
    return Bytes(91, 0);
}

DeviceState sample_state(Model model) {
    DeviceState s;
    s.model = model;
    s.tws_both = true;
    s.host_left = false;
    const auto& entry = protocol::info(model);
    // `digits` is the model id without its first character.
    const std::string digits(entry.id.substr(1));

    switch (model.kind) {
        case Kind::P20i:
        case Kind::A20i:
        case Kind::P2Mini: {
            s.serial = digits + "E1F2A3B4C5D6";
            s.firmware1 = "01.64";
            s.firmware2 = "01.64";
            s.battery1 = 80;
            s.battery2 = 60;
            s.charging2 = true;
            s.eq_preset = 0;
            // The last band at −120 is written as byte 0.
            s.eq_bands = std::array<std::int16_t, 10>{0, 0, 0, 0, 0, 0, 0, 0, 0, -120};
            // (Left, Single) play/pause, (Right, Single) play/pause, doubles next/previous, longs off.
            s.buttons = {slot(Side::Left, Press::Single, 0x66, 6), slot(Side::Right, Press::Single, 0x66, 6),
                         slot(Side::Left, Press::Double, 0x22, 2), slot(Side::Right, Press::Double, 0x33, 3),
                         slot(Side::Left, Press::Long, 0x00, 15), slot(Side::Right, Press::Long, 0x11, 1)};
            s.gaming = false;
            s.touch_tone = true;
            break;
        }
        case Kind::P30i: {
            s.serial = digits + "E1F2A3B4C5D6";
            s.firmware1 = "02.31";
            s.firmware2 = "02.31";
            s.battery1 = 70;
            s.battery2 = 90;
            s.charging1 = true;
            s.eq_preset = 4;
            s.eq_bands = std::array<std::int16_t, 10>{30, 30, -20, -20, 0, 20, 30, 40, 0, -120};
            s.buttons = {slot(Side::Left, Press::Single, 0x66, 6), slot(Side::Right, Press::Single, 0x66, 6),
                         slot(Side::Left, Press::Double, 0x22, 2), slot(Side::Right, Press::Double, 0x33, 3),
                         slot(Side::Left, Press::Triple, 0x00, 0), slot(Side::Right, Press::Triple, 0x11, 1),
                         slot(Side::Left, Press::Long, 0x44, 4), slot(Side::Right, Press::Long, 0x3F, 15)};
            s.ambient_cycle = 0x07;
            s.noise = protocol::NoiseState{.wind = true,
                                           .wind_detected = false,
                                           .ambient = Ambient::NoiseCanceling,
                                           .anc_mode = AncMode::Adaptive,
                                           .scene = Scene::Outdoor,
                                           .manual = 3,
                                           .adaptive = 4,
                                           .sensitivity = 255};
            s.auto_power_off = protocol::AutoPowerOff{true, 1};
            s.gaming = false;
            s.touch_tone = true;
            s.surround = false;
            s.low_battery_prompt = true;
            s.dual_connections = false;
            break;
        }
        case Kind::Catalog:
            break;
        case Kind::Generic:
            switch (entry.protocol.kind) {
                case ProtocolKind::SpeakerA3116:
                    // The speakers' serials start with the whole id, not just `digits`.
                    s.serial = std::string(entry.id) + "0C0FFEE1234";
                    s.firmware1 = "03.10";
                    s.battery1 = 60;
                    s.charging1 = true;
                    s.volume = 12;
                    s.eq_preset = 1;
                    break;
                case ProtocolKind::SpeakerA31X1:
                    s.serial = std::string(entry.id) + "C0FFEE01234";
                    s.firmware1 = "01.08";
                    s.battery1 = 100;
                    s.volume = 9;
                    s.eq_preset = 0;
                    break;
                case ProtocolKind::Generic: {
                    const auto& layout = entry.protocol.layout;
                    // The serial is cut to the 16-byte field so that it round-trips.
                    if (layout.serial) s.serial = (digits + "E1F2A3B4C5D6").substr(0, 16);
                    if (layout.firmware) {
                        s.firmware1 = "05.12";
                        s.firmware2 = "05.11";
                        // Where the serial field starts inside the second version
                        // field (A3035, A3062), the device reports what overlaps.
                        if (layout.serial && *layout.serial < *layout.firmware + 10u) {
                            // Example: firmware at 6 and serial at 13. Then skip = 13 − 11 = 2,
                            // and firmware2 becomes "05" followed by the serial's first three
                            // characters. These are the bytes the packet actually carries, because
                            // the serial is written over that part of the second version.
                            const std::size_t skip = *layout.serial - (*layout.firmware + 5u);
                            s.firmware2 = "05.11"s.substr(0, skip) + s.serial.substr(0, 5 - skip);
                        }
                    }
                    s.battery1 = 100;
                    // Only the dual layouts have a byte for a second battery.
                    if (layout.battery == BatteryKind::DualWithCharging || layout.battery == BatteryKind::DualLevel) {
                        s.battery2 = 80;
                    }
                    // Only the layouts that carry a charging flag report charging.
                    if (layout.battery == BatteryKind::DualWithCharging || layout.battery == BatteryKind::Single) {
                        s.charging1 = true;
                    }
                    if (layout.eq) {
                        s.eq_preset = 4;
                        std::array<std::int16_t, 10> bands{30, 30, -20, -20, 0, 20, 30, 40, 0, 0};
                        // Bands beyond the layout's band count are zeroed, since the packet cannot
                        // carry them.
                        for (std::size_t i = layout.eq->bands; i < 10; ++i) bands[i] = 0;
                        s.eq_bands = bands;
                    }
                    break;
                }
                case ProtocolKind::P30i:
                case ProtocolKind::P20i:
                case ProtocolKind::P20Compatible:
                case ProtocolKind::Unknown:
                    break;
            }
            break;
    }
    // `raw` is built last, from the finished state, so it matches every field set above.
    s.raw = build_state_payload(s);
    return s;
}

}  // namespace hushlink::emulator
