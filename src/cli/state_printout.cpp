// The state printout of the terminal mode. Every label is padded so that the
// values start in column 18.

#include <fmt/format.h>

#include <array>

#include "cli/terminal.hpp"
#include "common/text.hpp"
#include "protocol/capabilities.hpp"

namespace hushlink::cli {

namespace {

using protocol::DeviceState;

// Shown in place of any missing or empty value.
constexpr std::string_view kNone = "—";

// A text from the device, its control characters written out: an escape
// sequence in a serial number must not drive the user's terminal.
std::string or_none(const std::string& text) { return text.empty() ? std::string(kNone) : text::escape_controls(text); }

// A missing text and an empty one print the same dash.
std::string or_none(const std::optional<std::string>& text) { return text ? or_none(*text) : std::string(kNone); }

std::string_view on_off(bool on) { return on ? "вкл" : "выкл"; }

// For example 85 while charging gives "85% (заряжается)". A missing level prints the dash and
// ignores the charging flag.
std::string battery(const std::optional<std::uint8_t>& level, bool charging) {
    if (!level) return std::string(kNone);
    return fmt::format("{}%{}", *level, charging ? " (заряжается)" : "");
}

// Stored bands are tenths, so -30 gives -3.0.
double decibels(std::int16_t tenths) { return tenths / 10.0; }

// Presets below the size of the name table are indexed directly. Then the custom id is checked,
// and any other value gets a generic label.
std::string_view speaker_preset_name(std::uint16_t preset) {
    if (preset < protocol::kSpeakerPresetNames.size()) return protocol::kSpeakerPresetNames[preset];
    if (preset == protocol::kSpeakerCustomPreset) return "Свой";
    return "неизвестный пресет";
}

std::string_view earbud_preset_name(std::uint16_t preset) {
    // The custom id is checked before the catalogue lookup, so it always prints as "Ручной". An id
    // missing from the catalogue prints as "Custom".
    if (preset == protocol::kCustomPresetId) return "Ручной";
    if (const auto* found = protocol::find_preset(preset)) return found->english;
    return "Custom";
}

// "Низкие +6.0, Средние +0.0, Высокие -3.0"
std::string speaker_bands(const std::array<std::int16_t, 10>& bands) {
    std::string out;
    for (std::size_t i = 0; i < protocol::kSpeakerBandLabels.size(); ++i) {
        const std::string_view label = protocol::kSpeakerBandLabels[i];
        if (i > 0) out += ", ";
        // Each label is cut at its first space, and the value always shows a sign with one
        // decimal: 60 prints as "+6.0". Only as many bands as there are labels are printed.
        out += fmt::format("{} {:+.1f}", label.substr(0, label.find(' ')), decibels(bands[i]));
    }
    return out;
}

// "100 Гц +4.0, 200 Гц +3.0, …"
std::string earbud_bands(const std::array<std::int16_t, 10>& bands) {
    std::string out;
    for (std::size_t i = 0; i < protocol::kBandFrequencies.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{} Гц {:+.1f}", protocol::kBandFrequencies[i], decibels(bands[i]));
    }
    return out;
}

// The modes the ambient button cycles through, in bit order.
std::string ambient_cycle(std::uint8_t bits) {
    // Bit 0 is noise cancelling, bit 1 transparency and bit 2 normal. Bits 5 (binary 101) give
    // "шумоподавление, прозрачность" skipped: "шумоподавление, обычный". Higher bits are ignored,
    // and zero prints "ничего".
    constexpr std::array<std::string_view, 3> kMembers = {"шумоподавление", "прозрачность", "обычный"};
    std::string out;
    for (std::size_t bit = 0; bit < kMembers.size(); ++bit) {
        if ((bits & (1u << bit)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += kMembers[bit];
    }
    return out.empty() ? std::string("ничего") : out;
}

void append_speaker(std::string& out, const DeviceState& s) {
    out += fmt::format("Прошивка:        {}\n", or_none(s.firmware1));
    out += fmt::format("Серийный номер:  {}\n", or_none(s.serial));
    out += fmt::format("Батарея:         {}\n", battery(s.battery1, s.charging1));
    out += fmt::format("Громкость:       {}\n", s.volume ? fmt::format("{}", *s.volume) : std::string(kNone));
    out += fmt::format("Эквалайзер:      {} ({})\n", speaker_preset_name(s.eq_preset), s.eq_preset);
    // The band values are printed only while the custom preset is active; otherwise the preset
    // line alone describes the sound.
    if (s.eq_preset == protocol::kSpeakerCustomPreset) {
        out += fmt::format("Полосы EQ:       {}\n", s.eq_bands ? speaker_bands(*s.eq_bands) : std::string(kNone));
    }
}

void append_earbuds(std::string& out, const DeviceState& s) {
    out += fmt::format("Прошивка:        {} / {}\n", or_none(s.firmware1), or_none(s.firmware2));
    out += fmt::format("Серийный номер:  {}\n", or_none(s.serial));
    out += fmt::format("Батарея:         {} / {}\n", battery(s.battery1, s.charging1), battery(s.battery2, s.charging2));
    out += fmt::format("TWS:             {} (хост: {})\n", s.tws_both ? "оба наушника" : "один наушник",
                       s.host_left ? "левый" : "правый");
    out += fmt::format("Эквалайзер:      {} (id {})\n", earbud_preset_name(s.eq_preset), s.eq_preset);
    if (s.eq_preset == protocol::kCustomPresetId) {
        out += fmt::format("Полосы EQ:       {}\n", s.eq_bands ? earbud_bands(*s.eq_bands) : std::string(kNone));
    }
    // The noise-control lines, the button-cycle line included, appear only when the state carries
    // a noise block.
    if (s.noise) {
        const auto& n = *s.noise;
        out += fmt::format("Шумоподавление:  {}\n", display_text(n.ambient));
        out += fmt::format("Режим ANC:       {}\n", display_text(n.anc_mode));
        out += fmt::format("Ручной уровень:  {}\n", n.manual);
        out += fmt::format("Адаптивный:      {}\n", n.adaptive);
        // The label fills the full 17 columns, so the value carries its own leading space. 255
        // means no sensitivity is set.
        out += fmt::format("Чувствительность:{}\n",
                           n.sensitivity == 255 ? std::string(" не задана") : fmt::format(" {}", n.sensitivity));
        out += fmt::format("Мультисцена:     {}\n", display_text(n.scene));
        out += fmt::format("Шум ветра:       {} (обнаружен: {})\n", on_off(n.wind), on_off(n.wind_detected));
        if (s.ambient_cycle) out += fmt::format("Цикл кнопки:     {}\n", ambient_cycle(*s.ambient_cycle));
    }
    out += fmt::format("Игровой режим:   {}\n", on_off(s.gaming));
    out += fmt::format("Звуковой отклик: {}\n", on_off(s.touch_tone));
    // Optional features print a line only when the state has a value for them; gaming and touch
    // tone are always shown.
    if (s.surround) out += fmt::format("Объёмный звук:   {}\n", on_off(*s.surround));
    if (s.auto_power_off) {
        std::string_view label = "Выключено";
        if (s.auto_power_off->enabled) {
            label = protocol::auto_power_off_label(s.auto_power_off->index);
            // An enabled index with no label prints as "30 минут".
            if (label.empty()) label = "30 минут";
        }
        out += fmt::format("Автоотключение:  {}\n", label);
    }
    if (s.low_battery_prompt) out += fmt::format("Низкий заряд:    {}\n", on_off(*s.low_battery_prompt));
    if (s.dual_connections) out += fmt::format("Два устройства:  {}\n", on_off(*s.dual_connections));
    out += "Кнопки:\n";
    for (const auto& slot : s.buttons) {
        // Filled by characters: the label holds Cyrillic letters and a middle dot.
        out += fmt::format("  {} {}\n", text::pad_right(protocol::slot_label(slot), 16), protocol::action_text(slot.action));
    }
}

}  // namespace

// The layout is chosen by capability: speakers get the short speaker section, and every other
// model gets the earbud section. With dump, the raw state packet is added in hex with its length.
std::string state_text(const DeviceState& state, bool dump) {
    const protocol::ModelInfo& entry = protocol::info(state.model);
    std::string out;
    out += fmt::format("Модель:          {}\n", protocol::display_name(state.model));
    out += fmt::format("Поддержка:       {}\n", protocol::display_text(entry.support));
    if (protocol::capabilities(state.model).speaker) {
        append_speaker(out, state);
    } else {
        append_earbuds(out, state);
    }
    if (dump) out += fmt::format("Пакет состояния ({} байт): {}\n", state.raw.size(), text::hex(state.raw));
    return out;
}

void print_state(std::FILE* out, const DeviceState& state, bool dump) {
    const std::string text = state_text(state, dump);
    // The text is written in one call and the stream is flushed, so each printout reaches the
    // stream at once even when it is buffered.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace hushlink::cli
