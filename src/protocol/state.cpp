// Decoding of the state packet (01 01) and its two update packets (06 01,
// 01 04), and the recognition of the model from the first state packet.
//
// Every read below goes through the bounds-checked accessors of the anonymous
// namespace, so a packet shorter than a layout expects can never make a
// decoder read past the payload; each layout additionally checks its minimum
// length up front and reports a short packet as an error value.

#include "protocol/state.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "common/text.hpp"
#include "protocol/capabilities.hpp"

namespace hushlink::protocol {

namespace {

using Span = std::span<const std::uint8_t>;

// ---- bounds-checked access -------------------------------------------------

std::optional<std::uint8_t> byte_at(Span p, std::size_t offset) {
    if (offset >= p.size()) return std::nullopt;
    return p[offset];
}

std::uint8_t byte_or_zero(Span p, std::size_t offset) { return byte_at(p, offset).value_or(0); }

// A flag byte is true exactly when it equals 1.
bool flag_at(Span p, std::size_t offset) { return byte_at(p, offset) == std::uint8_t{1}; }

// n bytes from offset, or an empty span when they are not all there.
Span field(Span p, std::size_t offset, std::size_t n) {
    if (offset > p.size() || n > p.size() - offset) return {};
    return p.subspan(offset, n);
}

std::uint16_t u16le_at(Span p, std::size_t offset) {
    return static_cast<std::uint16_t>(byte_or_zero(p, offset) | (byte_or_zero(p, offset + 1) << 8));
}

// ---- shared decoding rules ---------------------------------------------------

// ISO 8859-1 text: every byte is the code point of the same value, NUL reads as
// a blank, and white space is trimmed at both ends.
std::string latin1_text(Span bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) text::append_utf8(out, b == 0 ? U' ' : static_cast<char32_t>(b));
    return std::string(text::trim(out));
}

// A 5-byte version field: absent when all zero, all 0xFF, or blank.
std::optional<std::string> version_at(Span p, std::size_t offset) {
    Span bytes = field(p, offset, 5);
    if (bytes.empty()) return std::nullopt;
    auto all = [&](std::uint8_t v) { return std::ranges::all_of(bytes, [v](std::uint8_t b) { return b == v; }); };
    if (all(0x00) || all(0xFF)) return std::nullopt;
    std::string t = latin1_text(bytes);
    if (t.empty()) return std::nullopt;
    return t;
}

std::string text_at(Span p, std::size_t offset, std::size_t n) { return latin1_text(field(p, offset, n)); }

// Band bytes: absent when every one is 0xFF (or none is there); otherwise
// byte − 120 tenths of a decibel for the first ten, the rest of the ten zero.
std::optional<std::array<std::int16_t, 10>> bands_of(Span bytes) {
    if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0xFF; })) return std::nullopt;
    std::array<std::int16_t, 10> out{};
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), out.size()); ++i) {
        out[i] = static_cast<std::int16_t>(int{bytes[i]} - 120);
    }
    return out;
}

// Battery level in percent from the raw byte: absent for 0xFF (or a zero
// divisor), else ((b + k) · 100 + ⌊d/2⌋) / d, capped at 100.
std::optional<std::uint8_t> battery_of(std::optional<std::uint8_t> raw, unsigned divisions, unsigned offset) {
    if (!raw || *raw == 0xFF || divisions == 0) return std::nullopt;
    unsigned level = ((unsigned{*raw} + offset) * 100 + divisions / 2) / divisions;
    return static_cast<std::uint8_t>(std::min(level, 100u));
}

Error too_short(std::string_view id, std::size_t length, std::size_t minimum) {
    return Error(fmt::format("ответ состояния {} короче ожидаемого: {} байт (нужно минимум {})", id, length, minimum));
}

DeviceState base_state(Model model, Span payload) {
    DeviceState s;
    s.model = model;
    s.raw.assign(payload.begin(), payload.end());
    return s;
}

ButtonSlot slot_from(Side side, Press press, std::uint8_t assignment) {
    return ButtonSlot{side, press, 0, static_cast<std::uint8_t>(assignment & 0x0F),
                      static_cast<std::uint8_t>(assignment >> 4)};
}

// Which nibble of the assignment byte is in force depends on whether both
// earbuds are connected.
std::uint8_t active_nibble(const ButtonSlot& slot, bool tws_both) { return tws_both ? slot.low : slot.high; }

// ---- P20i and P30i layouts ---------------------------------------------------

constexpr std::size_t kP20iMinimum = 73;
constexpr std::size_t kP30iMinimum = 79;

// Offsets 0..43, shared by the P20i and P30i layouts; only the battery divisor differs.
void decode_earbud_head(DeviceState& s, Span p, unsigned battery_divisions) {
    s.host_left = byte_at(p, 0) == std::uint8_t{0};                 // 0: host earbud, 0 = left
    s.tws_both = flag_at(p, 1);                                      // 1: both earbuds connected
    s.battery1 = battery_of(byte_at(p, 2), battery_divisions, 0);    // 2: battery, left / first
    s.battery2 = battery_of(byte_at(p, 3), battery_divisions, 0);    // 3: battery, right / second
    s.charging1 = flag_at(p, 4);                                     // 4: charging, first
    s.charging2 = flag_at(p, 5);                                     // 5: charging, second
    s.firmware1 = version_at(p, 6);                                  // 6..10: firmware 1
    s.firmware2 = version_at(p, 11);                                 // 11..15: firmware 2
    s.serial = text_at(p, 16, 16);                                   // 16..31: serial number
    s.eq_preset = u16le_at(p, 32);                                   // 32..33: preset id, LE
    s.eq_bands = bands_of(field(p, 34, 10));                         // 34..43: ten band bytes
}

// P20i, A20i and P2 Mini: six slots of (enable byte, assignment byte).
Result<DeviceState> parse_p20i_layout(Model model, const Capabilities& caps, Span p) {
    if (p.size() < kP20iMinimum) return std::unexpected(too_short(info(model).id, p.size(), kP20iMinimum));
    DeviceState s = base_state(model, p);
    decode_earbud_head(s, p, 5);

    static constexpr std::array<std::pair<Side, Press>, 6> kSlots = {{
        {Side::Left, Press::Single}, {Side::Right, Press::Single},
        {Side::Left, Press::Double}, {Side::Right, Press::Double},
        {Side::Left, Press::Long},   {Side::Right, Press::Long},
    }};
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        const bool enabled = flag_at(p, 55 + 2 * i);                  // 55 + 2i: enable byte
        const std::uint8_t assignment = byte_or_zero(p, 56 + 2 * i);  // 56 + 2i: assignment byte
        ButtonSlot slot = slot_from(kSlots[i].first, kSlots[i].second, assignment);
        slot.action = enabled ? active_nibble(slot, s.tws_both) : kActionOff;
        s.buttons.push_back(slot);
    }
    s.gaming = caps.gaming && flag_at(p, 71);  // 71: gaming, where the model has it (P20i)
    s.touch_tone = flag_at(p, 72);                                  // 72: touch tone
    return s;
}

// P30i: eight assignment bytes, then the noise block and the on/off modes.
Result<DeviceState> parse_p30i_layout(Model model, Span p) {
    if (p.size() < kP30iMinimum) return std::unexpected(too_short(info(model).id, p.size(), kP30iMinimum));
    DeviceState s = base_state(model, p);
    decode_earbud_head(s, p, 10);

    static constexpr std::array<std::pair<Side, Press>, 8> kSlots = {{
        {Side::Left, Press::Single}, {Side::Right, Press::Single},
        {Side::Left, Press::Double}, {Side::Right, Press::Double},
        {Side::Left, Press::Triple}, {Side::Right, Press::Triple},
        {Side::Left, Press::Long},   {Side::Right, Press::Long},
    }};
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        ButtonSlot slot = slot_from(kSlots[i].first, kSlots[i].second, byte_or_zero(p, 55 + i));  // 55 + i: assignment
        slot.action = active_nibble(slot, s.tws_both);
        s.buttons.push_back(slot);
    }
    s.ambient_cycle = byte_or_zero(p, 63);                               // 63: ambient cycle bits
    s.noise = parse_noise(field(p, 64, 7));                              // 64..70: noise block
    s.touch_tone = flag_at(p, 72);                                       // 72: touch tone
    s.dual_connections = flag_at(p, 73);                                 // 73: dual connections
    s.surround = flag_at(p, 74);                                         // 74: surround
    s.auto_power_off = AutoPowerOff{flag_at(p, 75), byte_or_zero(p, 76)};  // 75: enabled, 76: index
    s.low_battery_prompt = flag_at(p, 77);                               // 77: low-battery prompt
    s.gaming = flag_at(p, 78);                                           // 78: gaming
    return s;
}

// ---- generic layout ------------------------------------------------------------

// Bytes the TWS and battery fields of a layout read, counted from 0.
std::size_t head_bytes(const Layout& layout) {
    std::size_t n = layout.tws ? 2 : 0;  // 0: host side, 1: both earbuds
    switch (layout.battery) {
        case BatteryKind::DualWithCharging: n = std::max<std::size_t>(n, 6); break;  // 2, 3 levels; 4, 5 charging
        case BatteryKind::DualLevel: n = std::max<std::size_t>(n, 4); break;         // 2, 3 levels
        case BatteryKind::Single: n = std::max<std::size_t>(n, 2); break;            // 0 level; 1 charging
        case BatteryKind::SingleLevel: n = std::max<std::size_t>(n, 1); break;       // 0 level
    }
    return n;
}

// The minimum covers the firmware, serial and equalizer fields. A layout whose
// TWS or battery bytes lie beyond those fields gets its minimum raised to cover
// them too, so such a packet is reported as short instead of half-decoded.
std::size_t generic_minimum(const Layout& layout) {
    std::size_t minimum = 0;
    if (layout.firmware) minimum = std::max<std::size_t>(minimum, std::size_t{*layout.firmware} + 10);
    if (layout.serial) minimum = std::max<std::size_t>(minimum, std::size_t{*layout.serial} + 16);
    if (layout.eq) minimum = std::max<std::size_t>(minimum, std::size_t{layout.eq->offset} + layout.eq->bands + 2);
    return std::max(minimum, head_bytes(layout));
}

Result<DeviceState> parse_generic_layout(Model model, const ModelInfo& entry, Span p) {
    const Layout& layout = entry.protocol.layout;
    const std::size_t minimum = generic_minimum(layout);
    if (p.size() < minimum) return std::unexpected(too_short(entry.id, p.size(), minimum));
    DeviceState s = base_state(model, p);

    if (layout.tws) {
        s.host_left = byte_at(p, 0) == std::uint8_t{0};  // 0: host earbud, 0 = left
        s.tws_both = flag_at(p, 1);                       // 1: both earbuds connected
    } else {
        s.host_left = false;
        s.tws_both = true;
    }

    const unsigned d = layout.battery_divisions;
    const unsigned k = layout.battery_offset;
    switch (layout.battery) {
        case BatteryKind::DualWithCharging:
            s.battery1 = battery_of(byte_at(p, 2), d, k);  // 2: first battery
            s.battery2 = battery_of(byte_at(p, 3), d, k);  // 3: second battery
            s.charging1 = flag_at(p, 4);                   // 4: first charging
            s.charging2 = flag_at(p, 5);                   // 5: second charging
            break;
        case BatteryKind::DualLevel:
            s.battery1 = battery_of(byte_at(p, 2), d, k);  // 2: first battery
            s.battery2 = battery_of(byte_at(p, 3), d, k);  // 3: second battery
            break;
        case BatteryKind::Single:
            s.battery1 = battery_of(byte_at(p, 0), d, k);  // 0: battery
            s.charging1 = flag_at(p, 1);                   // 1: charging
            break;
        case BatteryKind::SingleLevel:
            s.battery1 = battery_of(byte_at(p, 0), d, k);  // 0: battery
            break;
    }

    if (layout.firmware) {
        const std::size_t f = *layout.firmware;
        s.firmware1 = version_at(p, f);      // f..f+4: firmware 1
        s.firmware2 = version_at(p, f + 5);  // f+5..f+9: firmware 2
    }
    if (layout.serial) s.serial = text_at(p, *layout.serial, 16);  // s..s+15: serial number
    if (layout.eq) {
        const std::size_t e = layout.eq->offset;
        const std::size_t n = layout.eq->bands;
        if (p.size() >= e + n + 2) {
            s.eq_preset = u16le_at(p, e);           // e..e+1: preset id, LE
            s.eq_bands = bands_of(field(p, e + 2, n));  // e+2..e+n+1: band bytes
        }
    }
    return s;
}

// ---- speaker layouts -------------------------------------------------------------

constexpr std::size_t kA3116Minimum = 27;
constexpr std::size_t kA31X1Minimum = 28;

DeviceState speaker_base(Model model, Span p) {
    DeviceState s = base_state(model, p);
    s.tws_both = true;
    s.host_left = false;
    return s;
}

Result<DeviceState> parse_a3116_layout(Model model, const ModelInfo& entry, Span p) {
    if (p.size() < kA3116Minimum) return std::unexpected(too_short(entry.id, p.size(), kA3116Minimum));
    DeviceState s = speaker_base(model, p);
    s.charging1 = flag_at(p, 0);                  // 0: charging
    s.battery1 = battery_of(byte_at(p, 1), 5, 0);  // 1: battery
    s.volume = byte_or_zero(p, 2);                 // 2: volume
    s.firmware1 = version_at(p, 5);                // 5..9: firmware
    s.serial = text_at(p, 10, 16);                 // 10..25: serial number
    s.eq_preset = byte_or_zero(p, 26);             // 26: preset (one byte)
    return s;
}

// One record of the A31X1's custom curve: [v 60..180, kind, 0x0A].
std::optional<std::int16_t> a31x1_band(Span p, std::size_t offset, std::uint8_t kind) {
    Span r = field(p, offset, 3);
    if (r.empty() || r[0] < 60 || r[0] > 180 || r[1] != kind || r[2] != 10) return std::nullopt;
    return static_cast<std::int16_t>(int{r[0]} - 120);
}

Result<DeviceState> parse_a31x1_layout(Model model, const ModelInfo& entry, Span p) {
    if (p.size() < kA31X1Minimum) return std::unexpected(too_short(entry.id, p.size(), kA31X1Minimum));
    DeviceState s = speaker_base(model, p);
    s.volume = byte_or_zero(p, 0);                 // 0: volume
    s.battery1 = battery_of(byte_at(p, 1), 5, 0);  // 1: battery
    s.firmware1 = version_at(p, 7);                // 7..11: firmware
    s.serial = text_at(p, 12, 16);                 // 12..27: serial number
    s.eq_preset = byte_or_zero(p, 33);             // 33: preset, 0 when the packet stops earlier
    if (p.size() >= 61 && s.eq_preset == kSpeakerCustomPreset) {
        // Custom curve records at 34 + 3X for X = 1, 3, 8.
        auto low = a31x1_band(p, 34 + 3 * 1, 7);   // 37..39: low
        auto mid = a31x1_band(p, 34 + 3 * 3, 7);   // 43..45: mid
        auto high = a31x1_band(p, 34 + 3 * 8, 1);  // 58..60: high
        if (low && mid && high) s.eq_bands = std::array<std::int16_t, 10>{*low, *mid, *high};
    }
    return s;
}

// A model named Generic is decoded by its row's own layout record or speaker
// layout; the hand-decoded layouts belong to their four fixed identities.
Result<DeviceState> parse_by_entry(Model model, const ModelInfo& entry, Span p) {
    switch (entry.protocol.kind) {
        case ProtocolKind::Generic: return parse_generic_layout(model, entry, p);
        case ProtocolKind::SpeakerA31X1: return parse_a31x1_layout(model, entry, p);
        case ProtocolKind::SpeakerA3116: return parse_a3116_layout(model, entry, p);
        case ProtocolKind::P30i:
        case ProtocolKind::P20i:
        case ProtocolKind::P20Compatible:
        case ProtocolKind::Unknown: break;
    }
    return std::unexpected(Error(fmt::format("у модели {} нет общей раскладки", entry.id)));
}

// ---- model detection -------------------------------------------------------------

// The first `n` characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < s.size(); ++count) text::decode_utf8(s, i);
    return s.substr(0, i);
}

std::size_t char_count(std::string_view s) {
    std::size_t i = 0, count = 0;
    while (i < s.size()) {
        text::decode_utf8(s, i);
        ++count;
    }
    return count;
}

std::optional<Model> match_id_text(std::string_view s) {
    if (const ModelInfo* e = find_by_id(first_chars(s, 5))) return identity(*e);
    const std::string_view prefix = first_chars(s, 4);
    if (const ModelInfo* e = find_by_id(prefix)) return identity(*e);
    // A serial often starts with the id without its letter ("3949…" for A3949).
    const std::size_t length = char_count(prefix);
    for (const ModelInfo& e : entries()) {
        if (e.id.size() == length + 1 && text::iequals_ascii(e.id.substr(1), prefix)) return identity(e);
    }
    return std::nullopt;
}

constexpr std::array<std::size_t, 6> kIdOffsets = {16, 14, 12, 11, 10, 30};

}  // namespace

// ---- labels ------------------------------------------------------------------------

std::string action_text(std::uint8_t action) {
    switch (action) {
        case 0: return "Громкость +";
        case 1: return "Громкость −";
        case 2: return "Предыдущий трек";
        case 3: return "Следующий трек";
        case 4: return "Режим шумоподавления";
        case 5: return "Голосовой помощник";
        case 6: return "Пауза / воспроизведение";
        case kActionOff: return "Выключено";
        default: return fmt::format("Неизвестное действие (0x{:02X})", action);
    }
}

std::string slot_label(const ButtonSlot& slot) {
    return fmt::format("{} · {}", display_text(slot.side), display_text(slot.press));
}

// Empty for an index outside 0..3; each display chooses its own fallback.
std::string_view auto_power_off_label(std::uint8_t index) {
    static constexpr std::array<std::string_view, 4> kLabels = {"10 минут", "20 минут", "30 минут", "60 минут"};
    return index < kLabels.size() ? kLabels[index] : std::string_view{};
}

// ---- requests and dispatch -------------------------------------------------------

std::vector<Bytes> state_request_frames(const std::optional<Model>& model) {
    std::vector<Bytes> frames;
    frames.push_back(encode_frame(kStateCommand, {}));
    if (model && capabilities(*model).charging_update) frames.push_back(encode_frame(kSpeakerChargingCommand, {}));
    return frames;
}

DispatchResult dispatch(Connection& connection, CommandId command, std::span<const std::uint8_t> payload) {
    DispatchResult result;
    if (command == kStateCommand) {
        if (!connection.model) {
            auto detected = detect_model(payload, payload.size() + kMinFrameLength);
            if (!detected) {
                result.log = "не удалось определить модель по пакету состояния";
                return result;
            }
            connection.model = *detected;
        }
        auto parsed = parse_state(*connection.model, payload);
        if (!parsed) {
            result.log = fmt::format("ошибка разбора состояния: {}", parsed.error().full_text());
            return result;
        }
        connection.state = std::move(*parsed);
        result.publish = true;
    } else if (command == kNoiseCommand) {
        if (!connection.state) return result;
        if (auto noise = parse_noise(payload)) {
            connection.state->noise = *noise;
            result.publish = true;
        }
    } else if (command == kSpeakerChargingCommand) {
        if (!connection.state || payload.empty()) return result;
        if (!capabilities(connection.state->model).charging_update) return result;
        connection.state->charging1 = payload[0] == 1;  // 0: charging
        result.publish = true;
    }
    return result;
}

// ---- detection and parsing ---------------------------------------------------------

Result<Model> detect_model(std::span<const std::uint8_t> payload, std::size_t frame_length) {
    for (std::size_t offset : kIdOffsets) {
        Span bytes = field(payload, offset, 16);
        if (bytes.empty()) continue;  // payload shorter than offset + 16
        if (auto model = match_id_text(latin1_text(bytes))) return *model;
    }
    // No identifier anywhere: tell the two fully supported layouts apart by size.
    if (frame_length >= 101) return Model::p30i();
    if (frame_length >= 83) return Model::p20i();
    return std::unexpected(Error("не удалось определить модель по пакету состояния"));
}

Result<DeviceState> parse_state(Model model, std::span<const std::uint8_t> payload) {
    switch (model.kind) {
        case Model::Kind::P20i:
        case Model::Kind::A20i:
        case Model::Kind::P2Mini: return parse_p20i_layout(model, capabilities(model), payload);
        case Model::Kind::P30i: return parse_p30i_layout(model, payload);
        case Model::Kind::Generic: return parse_by_entry(model, info(model), payload);
        case Model::Kind::Catalog: return base_state(model, payload);
    }
    return std::unexpected(Error("неизвестная модель"));
}

// Seven bytes p0..p6: ambient, strengths (manual high nibble, adaptive low),
// unused, ANC mode, wind bits, sensitivity, scene.
std::optional<NoiseState> parse_noise(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 7) return std::nullopt;
    const std::uint8_t p0 = bytes[0], p1 = bytes[1], p3 = bytes[3], p4 = bytes[4], p5 = bytes[5], p6 = bytes[6];
    if (p0 > 2 || p3 > 2 || p6 > 3) return std::nullopt;
    NoiseState n;
    n.ambient = static_cast<Ambient>(p0);            // p0: ambient mode
    n.manual = static_cast<std::uint8_t>(p1 >> 4);    // p1 high nibble: manual strength
    n.adaptive = static_cast<std::uint8_t>(p1 & 0x0F);  // p1 low nibble: adaptive strength
    n.anc_mode = static_cast<AncMode>(p3);            // p3: ANC mode
    n.wind = (p4 & 0x01) != 0;                        // p4 bit 0: wind suppression
    n.wind_detected = (p4 & 0x02) != 0;               // p4 bit 1: wind detected
    n.sensitivity = p5;                               // p5: sensitivity, 255 = not set
    n.scene = static_cast<Scene>(p6);                 // p6: scene
    return n;
}

}  // namespace hushlink::protocol
