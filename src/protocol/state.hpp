#pragma once
// The device state and its decoding from the state packet (command 01 01),
// plus the noise-control (06 01) and speaker charging (01 04) updates.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/enums.hpp"
#include "protocol/frame.hpp"

namespace hushlink::protocol {

struct ButtonSlot {
    Side side = Side::Left;
    Press press = Press::Single;
    std::uint8_t action = 0;  // 15 = gesture switched off
    std::uint8_t low = 0;     // low nibble of the raw assignment byte
    std::uint8_t high = 0;    // high nibble of the raw assignment byte
    friend bool operator==(const ButtonSlot&, const ButtonSlot&) = default;
};

struct NoiseState {
    bool wind = false;
    bool wind_detected = false;
    Ambient ambient = Ambient::Normal;
    AncMode anc_mode = AncMode::Manual;
    Scene scene = Scene::Transport;
    std::uint8_t manual = 1;
    std::uint8_t adaptive = 1;
    std::uint8_t sensitivity = 255;  // 255 = not set
    friend bool operator==(const NoiseState&, const NoiseState&) = default;
};

// The auto power-off delays in minutes, by the index the device uses.
inline constexpr std::array<std::uint8_t, 4> kAutoOffMinutes = {10, 20, 30, 60};

struct AutoPowerOff {
    bool enabled = false;
    std::uint8_t index = 0;  // into kAutoOffMinutes
    friend bool operator==(const AutoPowerOff&, const AutoPowerOff&) = default;
};

inline constexpr std::uint8_t kActionOff = 15;

struct DeviceState {
    Model model{};
    std::string serial;
    std::optional<std::string> firmware1, firmware2;
    std::optional<std::uint8_t> battery1, battery2;  // percent
    bool charging1 = false, charging2 = false;
    bool tws_both = true;
    bool host_left = false;
    std::uint16_t eq_preset = 0;
    std::optional<std::array<std::int16_t, 10>> eq_bands;
    std::vector<ButtonSlot> buttons;
    std::optional<NoiseState> noise;
    std::optional<std::uint8_t> ambient_cycle;
    std::optional<AutoPowerOff> auto_power_off;
    bool gaming = false;
    bool touch_tone = false;
    std::optional<bool> surround, low_battery_prompt, dual_connections;
    std::optional<std::uint8_t> volume;
    Bytes raw;
    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// "Громкость +", …, "Выключено", "Неизвестное действие (0x{:02X})".
std::string action_text(std::uint8_t action);
// "Л · 2 нажатия"
std::string slot_label(const ButtonSlot& slot);
// "10 минут", "20 минут", "30 минут", "60 минут"
std::string_view auto_power_off_label(std::uint8_t index);

// Per-connection record the dispatcher works on.
struct Connection {
    std::optional<Model> model;        // absent until known
    std::optional<DeviceState> state;  // absent until the first packet is decoded
};

// What one dispatched frame produced: a state to publish and/or a log line.
struct DispatchResult {
    bool publish = false;  // connection.state changed; publish a copy
    std::optional<std::string> log;
};

inline constexpr CommandId kStateCommand = {0x01, 0x01};
inline constexpr CommandId kNoiseCommand = {0x06, 0x01};
inline constexpr CommandId kSpeakerChargingCommand = {0x01, 0x04};

// The frames of a state request: 01 01, plus 01 04 for the speaker family.
std::vector<Bytes> state_request_frames(const std::optional<Model>& model);

DispatchResult dispatch(Connection& connection, CommandId command, std::span<const std::uint8_t> payload);
Result<Model> detect_model(std::span<const std::uint8_t> payload, std::size_t frame_length);
Result<DeviceState> parse_state(Model model, std::span<const std::uint8_t> payload);
std::optional<NoiseState> parse_noise(std::span<const std::uint8_t> bytes);

}  // namespace hushlink::protocol
