#pragma once
// The settings panels of the window (equalizer, noise control, modes, buttons).
//
// Each panel is a function over a small context: the window's copy of the
// device state, the panel's own fields kept by the window, and the window's
// send and log operations. No I/O happens here: a click sends a Command.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/curves.hpp"
#include "protocol/state.hpp"
#include "protocol/command.hpp"

struct ImFont;

namespace hushlink::ui {

using Clock = std::chrono::steady_clock;

struct PendingPreset {
    std::uint16_t id = 0;
    Clock::time_point sent{};
    friend bool operator==(const PendingPreset&, const PendingPreset&) = default;
};

// Equalizer fields of the window.
struct EqualizerState {
    std::uint16_t shown_preset = 0;
    std::optional<PendingPreset> pending;
    std::array<std::int16_t, 8> custom_bands{};
    bool custom_seen = false;
    bool band_dragging = false;
    std::array<std::int16_t, 3> speaker_bands{};
    bool speaker_bands_loaded = false;
    // The saved curves' dialogs: the name typed (UTF-8, room for 64
    // characters of four bytes and more, so an overlong name can be told),
    // and the saved curve being renamed or deleted.
    std::array<char, 320> curve_name{};
    std::string curve_target;
    friend bool operator==(const EqualizerState&, const EqualizerState&) = default;
};

// What the equalizer panel asks of the program that keeps the saved curves;
// the new list comes back to the window.
struct CurveEdit {
    enum class Kind : std::uint8_t {
        Save,    // keep `curve` under its name, in place of one of the same name
        Rename,  // give the curve named `curve.name` the name `new_name`
        Delete,  // delete the curve named `curve.name`
    };
    Kind kind = Kind::Save;
    config::SavedCurve curve;
    std::string new_name;
    friend bool operator==(const CurveEdit&, const CurveEdit&) = default;
};

// Noise-control slider copies of the window.
struct NoiseSliders {
    std::uint8_t manual = 1;
    std::uint8_t adaptive = 1;
    std::uint8_t sensitivity = 255;
    bool manual_dragging = false;
    bool adaptive_dragging = false;
    bool sensitivity_dragging = false;
    friend bool operator==(const NoiseSliders&, const NoiseSliders&) = default;
};

struct PanelContext {
    protocol::DeviceState& state;  // the window's state copy; panels write local changes into it
    EqualizerState& eq;
    NoiseSliders& noise;
    std::function<void(Command)> send;
    std::function<void(std::string)> log;
    Clock::time_point now;
    ImFont* small_font = nullptr;  // the window's small font for hints; null: the current font
    // The saved equalizer curves, as the program last sent them; null: none are kept.
    const std::vector<config::SavedCurve>* curves = nullptr;
    std::function<void(CurveEdit)> edit_curve;  // empty: the curves cannot be changed
};

// Section bodies (the window draws the collapsing headers around them).
void earbud_equalizer_section(PanelContext& ctx);
void speaker_equalizer_section(PanelContext& ctx);
void noise_section(PanelContext& ctx);    // drawn only when ctx.state.noise is present
void modes_section(PanelContext& ctx);
void buttons_section(PanelContext& ctx);

// The equalizer's and the sliders' reaction to a State event, after the window
// replaced its state copy (`state` absent counts as preset 0).
void equalizer_on_state(EqualizerState& eq, const std::optional<protocol::DeviceState>& state,
                        Clock::time_point now);
void noise_on_state(NoiseSliders& sliders, const protocol::DeviceState& state);

}  // namespace hushlink::ui
