#pragma once
// A settings panel in headless ImGui frames: the window's state copy and panel
// fields, a recording send/log, an injected clock, and device states of the
// models the panels meet.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/catalogue.hpp"
#include "protocol/state.hpp"
#include "protocol/command.hpp"
#include "ui/harness.hpp"
#include "ui/panels.hpp"

// Failure messages print commands by their debug text.
namespace hushlink::cmd {
template <typename T>
    requires std::is_constructible_v<Command, T>
void PrintTo(const T& value, std::ostream* os) {
    *os << debug_text(Command{value});
}
}  // namespace hushlink::cmd

namespace hushlink::test {

using Section = std::function<void(ui::PanelContext&)>;

class PanelBench {
public:
    PanelBench(protocol::DeviceState state, Section section)
        : state(std::move(state)),
          section_(std::move(section)),
          harness_([this] { draw(); }, ImVec2(900, 940), true, [this](ImGuiIO& io) {
              // The body font first (the current one), then a smaller one for the hints.
              io.Fonts->AddFontDefault();
              ImFontConfig small;
              small.SizePixels = kSmallFontSize;
              small_font = io.Fonts->AddFontDefault(&small);
          }) {
        harness_.frame();
    }

    protocol::DeviceState state;
    ui::EqualizerState eq;
    ui::NoiseSliders noise;
    std::vector<Command> sent;
    std::vector<std::string> logged;
    std::vector<config::SavedCurve> curves;  // the saved curves the panel is shown
    std::vector<ui::CurveEdit> edits;        // what the panel asked of them
    ui::Clock::time_point now{};  // the panels' clock, moved by the test
    static constexpr float kSmallFontSize = 10.0f;
    ImFont* small_font = nullptr;  // handed to the panels as the window's small font

    ImGuiHarness& ui() { return harness_; }
    void frame() { harness_.frame(); }
    void click(std::string_view label, int index = 0) { harness_.click(label, index); }
    // Opens a combo box and clicks one of its entries.
    void choose(std::string_view combo, std::string_view entry) {
        open(combo);
        harness_.click(entry);
        harness_.frame();  // the popup closes in the frame after the click
    }
    // Opens a combo box and leaves it open for look-ups. The popup settles its
    // place in the frame after it opens, so one more frame passes first.
    void open(std::string_view combo) {
        harness_.click(combo);
        harness_.frame();
    }
    // Whether the last frame showed a label, a widget or a closed combo box with this text.
    bool shows(std::string_view text) const { return harness_.has(text); }
    // Closes an open popup by clicking empty space at the bottom of the window.
    void dismiss() {
        harness_.move_mouse(ImVec2(5, 930));
        harness_.frame();
        harness_.mouse_down(true);
        harness_.frame();
        harness_.mouse_down(false);
        harness_.frame();
    }

private:
    void draw() {
        ui::PanelContext ctx{state,
                             eq,
                             noise,
                             [this](Command c) { sent.push_back(std::move(c)); },
                             [this](std::string line) { logged.push_back(std::move(line)); },
                             now,
                             small_font,
                             &curves,
                             [this](ui::CurveEdit edit) { edits.push_back(std::move(edit)); }};
        section_(ctx);
    }

    Section section_;
    ImGuiHarness harness_;
};

inline protocol::Model model_of(std::string_view id) {
    const protocol::ModelInfo* entry = protocol::find_by_id(id);
    EXPECT_NE(entry, nullptr) << id;
    return protocol::identity(*entry);
}

inline std::vector<protocol::ButtonSlot> slots(std::initializer_list<std::pair<Side, Press>> gestures,
                                               std::uint8_t action) {
    std::vector<protocol::ButtonSlot> out;
    for (auto [side, press] : gestures) out.push_back({side, press, action, action, 0});
    return out;
}

// As decoded from a P20i (A3949) state packet.
inline protocol::DeviceState p20i_state() {
    protocol::DeviceState s;
    s.model = protocol::Model::p20i();
    s.eq_preset = 0;
    s.eq_bands = std::array<std::int16_t, 10>{0, 0, 0, 0, 0, 0, 0, 0, 0, -120};
    s.buttons = slots({{Side::Left, Press::Single}, {Side::Right, Press::Single}, {Side::Left, Press::Double},
                       {Side::Right, Press::Double}, {Side::Left, Press::Long}, {Side::Right, Press::Long}},
                      6);
    s.gaming = false;
    s.touch_tone = true;
    return s;
}

inline protocol::DeviceState a20i_state() {
    protocol::DeviceState s = p20i_state();
    s.model = protocol::Model::a20i();
    return s;
}

// As decoded from a P30i (A3959) state packet, noise cancelling in manual mode.
inline protocol::DeviceState p30i_state() {
    protocol::DeviceState s;
    s.model = protocol::Model::p30i();
    s.eq_preset = 2;
    s.eq_bands = std::array<std::int16_t, 10>{40, 30, 10, 0, 0, 0, 0, 0, 0, -120};
    s.buttons = slots({{Side::Left, Press::Single}, {Side::Right, Press::Single}, {Side::Left, Press::Double},
                       {Side::Right, Press::Double}, {Side::Left, Press::Triple}, {Side::Right, Press::Triple},
                       {Side::Left, Press::Long}, {Side::Right, Press::Long}},
                      6);
    s.noise = protocol::NoiseState{.wind = false,
                                   .wind_detected = false,
                                   .ambient = Ambient::NoiseCanceling,
                                   .anc_mode = AncMode::Manual,
                                   .scene = Scene::Transport,
                                   .manual = 3,
                                   .adaptive = 2,
                                   .sensitivity = 255};
    s.ambient_cycle = 0xF3;
    s.auto_power_off = protocol::AutoPowerOff{true, 1};
    s.gaming = false;
    s.touch_tone = true;
    s.surround = false;
    s.low_battery_prompt = true;
    s.dual_connections = false;
    return s;
}

// A model whose state is only read (Liberty 4): no buttons, no modes.
inline protocol::DeviceState read_only_state() {
    protocol::DeviceState s;
    s.model = model_of("A3953");
    s.eq_preset = 5;
    s.eq_bands = std::array<std::int16_t, 10>{-30, 20, 40, 40, 30, 20, 0, -20, 0, 0};
    return s;
}

// A model of unknown protocol: an empty state.
inline protocol::DeviceState catalog_state() {
    protocol::DeviceState s;
    s.model = model_of("A3961");
    return s;
}

// The Select 4 Go speaker (A31X1).
inline protocol::DeviceState speaker_state(std::uint16_t preset = 0) {
    protocol::DeviceState s;
    s.model = model_of("A31X1");
    s.eq_preset = preset;
    if (preset == protocol::kSpeakerCustomPreset) s.eq_bands = std::array<std::int16_t, 10>{20, -10, 35};
    s.volume = 9;
    return s;
}

template <typename T>
std::vector<T> sent_of(const std::vector<Command>& sent) {
    std::vector<T> out;
    for (const Command& c : sent) {
        if (const T* v = std::get_if<T>(&c)) out.push_back(*v);
    }
    return out;
}

}  // namespace hushlink::test
