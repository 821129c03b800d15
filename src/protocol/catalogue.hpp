#pragma once
// The compiled-in catalogue of models and the equalizer presets.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hushlink::protocol {

enum class Family { Earbuds, Headphones, Speaker, Sleep, Work, Other };
enum class Support { Full, Experimental, Partial, Catalog };
enum class BatteryKind { DualWithCharging, DualLevel, Single, SingleLevel };
enum class ProtocolKind { P30i, P20i, P20Compatible, SpeakerA31X1, SpeakerA3116, Generic, Unknown };

struct EqLayout {
    std::uint16_t offset = 0;   // start of the 16-bit preset id; band bytes follow
    std::uint8_t channels = 1;  // carried in the table, not used by the decoder
    std::uint8_t bands = 0;
};

// The generic layout record (protocol Generic).
struct Layout {
    bool tws = false;
    BatteryKind battery = BatteryKind::DualLevel;
    std::uint8_t battery_divisions = 0;
    std::uint8_t battery_offset = 0;
    std::optional<std::uint16_t> firmware;  // start of two 5-byte version fields
    std::optional<std::uint16_t> serial;    // start of the 16-byte serial field
    std::optional<EqLayout> eq;
};

struct Protocol {
    ProtocolKind kind = ProtocolKind::Unknown;
    Layout layout{};  // meaningful only for ProtocolKind::Generic
};

struct ModelInfo {
    std::string_view id;
    std::string_view name;  // may be empty
    std::array<std::string_view, 2> alias_storage{};
    std::uint8_t alias_count = 0;
    Family family = Family::Other;
    Protocol protocol{};
    Support support = Support::Catalog;
    std::string_view note;

    std::span<const std::string_view> aliases() const { return {alias_storage.data(), alias_count}; }
};

// The model identity used everywhere else. The four hand-decoded models carry
// no entry pointer; Generic and Catalog refer to their catalogue entry.
struct Model {
    enum class Kind { P20i, P30i, A20i, P2Mini, Generic, Catalog };
    Kind kind = Kind::P30i;
    const ModelInfo* entry = nullptr;  // Generic and Catalog only

    static constexpr Model p20i() { return {Kind::P20i, nullptr}; }
    static constexpr Model p30i() { return {Kind::P30i, nullptr}; }
    static constexpr Model a20i() { return {Kind::A20i, nullptr}; }
    static constexpr Model p2mini() { return {Kind::P2Mini, nullptr}; }
    static constexpr Model generic(const ModelInfo& e) { return {Kind::Generic, &e}; }
    static constexpr Model catalog(const ModelInfo& e) { return {Kind::Catalog, &e}; }

    friend bool operator==(const Model& a, const Model& b) {
        return a.kind == b.kind && a.entry == b.entry;
    }
};

struct EqPreset {
    std::uint16_t id;
    std::string_view english;
    std::string_view russian;
    std::array<std::int16_t, 10> values;
};

inline constexpr std::uint16_t kCustomPresetId = 0xFEFE;
inline constexpr std::uint8_t kSpeakerCustomPreset = 0xFE;
inline constexpr std::array<int, 8> kBandFrequencies = {100, 200, 400, 800, 1600, 3200, 6400, 12800};
inline constexpr std::array<std::string_view, 4> kSpeakerPresetNames = {"Баланс", "Пресет 1", "Пресет 2", "Бас"};
inline constexpr std::array<std::string_view, 3> kSpeakerBandLabels = {
    "Низкие (80–300 Гц)", "Средние (600 Гц – 2.5 кГц)", "Высокие (5–13 кГц)"};

// How the window and the tray name an earbud preset: "Больше баса — Bass Booster".
std::string preset_title(const EqPreset& preset);
// And the manual curve (kCustomPresetId).
inline constexpr std::string_view kCustomPresetTitle = "Ручной — свои полосы";

std::span<const ModelInfo> entries();
std::span<const EqPreset> presets();
const EqPreset* find_preset(std::uint16_t id);

const ModelInfo* find_by_id(std::string_view text);
Model identity(const ModelInfo& entry);
const ModelInfo& info(Model model);
std::string display_name(Model model);
// "P20i", "P30i", "A20i", "P2 Mini"; otherwise the entry's name, or its id when the name is empty.
std::string short_name(Model model);
std::optional<Model> parse_model(std::string_view text);
std::optional<Model> guess_from_device_name(std::string_view name);
bool is_device_of_brand(std::optional<Model> model, std::string_view device_name);
std::string service_uuid(Model model);

std::string_view display_text(Family family);
std::string_view display_text(Support support);

}  // namespace hushlink::protocol
