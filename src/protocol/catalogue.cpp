/*
 * Holds the compiled-in model catalogue and the earbud preset table, and answers lookups over
 * them. Every lookup walks the tables in order. Builds with static_asserts check that ids are
 * unique, that the four hand-decoded models are present, that preset ids equal their positions,
 * and that no row of unknown protocol is writable. identity() turns a row into a Model, and info()
 * turns it back: the four hand-decoded kinds go through fixed table indexes, and the rest go
 * through the entry pointer they carry. The name helpers, parse_model(), guess_from_device_name()
 * and service_uuid() all build on that pair.
 */
#include "protocol/catalogue.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "protocol/capabilities.hpp"

namespace hushlink::protocol {

namespace {

using BK = BatteryKind;
using F = Family;
using S = Support;
using Off = std::optional<std::uint16_t>;

// Shorthands that let a row read "no equalizer" or "field absent" in the argument list of
// generic().
constexpr std::optional<EqLayout> kNoEq = std::nullopt;
constexpr Off kNone = std::nullopt;

// Wraps the three facts in an engaged optional, so a row can pass either this or kNoEq to the same
// parameter.
constexpr std::optional<EqLayout> eq_at(std::uint16_t offset, std::uint8_t channels, std::uint8_t bands) {
    return EqLayout{offset, channels, bands};
}

// The arguments follow the order of Layout's fields: tws, battery kind, divisions, battery offset,
// firmware offset, serial offset, equalizer. For example, generic(true, BK::DualLevel, 10, 1, 4,
// 14, kNoEq) fills a Layout with exactly those values.
constexpr Protocol generic(bool tws, BatteryKind battery, std::uint8_t divisions, std::uint8_t offset,
                           Off firmware, Off serial, std::optional<EqLayout> eq) {
    return Protocol{ProtocolKind::Generic, Layout{tws, battery, divisions, offset, firmware, serial, eq}};
}

// For the hand-decoded kinds and Unknown: the layout stays default, because only Generic reads it.
constexpr Protocol special(ProtocolKind kind) { return Protocol{kind, Layout{}}; }

// Takes support before protocol but stores them the other way round, matching ModelInfo's field
// order. alias_count tells aliases() how many of the two alias slots to expose, so it has to match
// the slots filled.
constexpr ModelInfo known(std::string_view id, std::string_view name, std::array<std::string_view, 2> aliases,
                          std::uint8_t alias_count, Family family, Support support, Protocol protocol,
                          std::string_view note) {
    return ModelInfo{id, name, aliases, alias_count, family, protocol, support, note};
}

// Every row built here gets no aliases, protocol Unknown and support Catalog, which keeps it
// read-only under the check in only_known_layouts_writable().
constexpr ModelInfo unknown(std::string_view id, std::string_view name, Family family) {
    return ModelInfo{id, name, {}, 0, family, special(ProtocolKind::Unknown), Support::Catalog,
                     "протокол не восстановлен"};
}

// Note texts shared by many rows, so that equal rows carry the same text.
constexpr std::string_view kNoteStateEq = "чтение состояния и эквалайзера";
constexpr std::string_view kNoteBatteryOnly = "чтение батареи, прошивки и серийного номера";
constexpr std::string_view kNoteP20Layout = "раскладка P20i без игрового режима";
constexpr std::string_view kNoteVerified = "проверено на устройстве";

// Payload offsets in the layout records are those of the state packet (01 01).
// The order of the table is significant: every first-match lookup walks it
// from the top, and the device-name guess prefers the later of equal names.
constexpr std::array<ModelInfo, 55> kEntries = {{
    known("A3035", "Space One", {}, 0, F::Headphones, S::Partial,
          generic(false, BK::SingleLevel, 5, 0, 2, 7, eq_at(23, 1, 10)), kNoteStateEq),
    known("A3062", "Space One Pro", {}, 0, F::Headphones, S::Partial,
          generic(false, BK::Single, 10, 1, 2, 7, eq_at(23, 1, 10)), kNoteStateEq),
    known("A3116", "Motion+", {}, 0, F::Speaker, S::Partial, special(ProtocolKind::SpeakerA3116),
          "чтение состояния колонки"),
    known("A31X1", "Select 4 Go", {}, 0, F::Speaker, S::Experimental, special(ProtocolKind::SpeakerA31X1),
          "пресеты эквалайзера; остальные настройки — чтение"),
    unknown("A3166", "", F::Speaker),
    unknown("A3300", "", F::Speaker),
    known("A3330", "C30i", {}, 0, F::Earbuds, S::Partial, generic(true, BK::DualLevel, 5, 0, 4, 14, kNoEq),
          kNoteBatteryOnly),
    unknown("A3331", "", F::Speaker),
    known("A3388", "AeroClip", {}, 0, F::Earbuds, S::Partial, generic(true, BK::DualLevel, 10, 1, 4, 14, kNoEq),
          kNoteBatteryOnly),
    unknown("A3398", "", F::Speaker),
    unknown("A3871", "", F::Speaker),
    unknown("A3872", "", F::Speaker),
    unknown("A3873", "", F::Speaker),
    unknown("A3874", "", F::Speaker),
    unknown("A3875", "", F::Speaker),
    known("A3876", "V20i", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualLevel, 10, 1, 4, 14, eq_at(30, 2, 10)), kNoteStateEq),
    unknown("A3878", "", F::Speaker),
    unknown("A3927", "", F::Speaker),
    known("A3936", "Space A40", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, 6, 16, eq_at(32, 2, 10)), kNoteStateEq),
    unknown("A3937", "", F::Speaker),
    unknown("A3943", "", F::Speaker),
    known("A3944", "P2 Mini", {"Life P2 Mini"}, 1, F::Earbuds, S::Experimental,
          special(ProtocolKind::P20Compatible), kNoteP20Layout),
    known("A3947", "Liberty 4 NC", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, 6, 16, eq_at(37, 2, 10)), kNoteStateEq),
    known("A3948", "A20i", {"Life A20i"}, 1, F::Earbuds, S::Experimental, special(ProtocolKind::P20Compatible),
          kNoteP20Layout),
    known("A3949", "P20i", {"P25i", "R50i"}, 2, F::Earbuds, S::Full, special(ProtocolKind::P20i), kNoteVerified),
    known("A3951", "Liberty Air 2 Pro", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, kNone, kNone, eq_at(6, 2, 8)), kNoteStateEq),
    known("A3953", "Liberty 4", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, 6, 16, eq_at(32, 2, 10)), kNoteStateEq),
    known("A3954", "Liberty 4 Pro", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 100, 0, 6, 16, eq_at(44, 2, 10)), kNoteStateEq),
    known("A3955", "P40i", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, 6, 16, eq_at(38, 2, 10)), kNoteStateEq),
    unknown("A3956", "Liberty 5 Pro", F::Earbuds),
    known("A3957", "Liberty 5", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 10, 1, 6, 16, eq_at(38, 2, 10)), kNoteStateEq),
    unknown("A3958", "A30i", F::Earbuds),
    known("A3959", "P30i", {"R50i NC"}, 1, F::Earbuds, S::Full, special(ProtocolKind::P30i), kNoteVerified),
    unknown("A3961", "", F::Earbuds),
    known("A3968", "Sport X20", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 5, 0, 6, 16, eq_at(33, 2, 10)), kNoteStateEq),
    unknown("A3994", "", F::Earbuds),
    unknown("A6610", "", F::Sleep),
    unknown("A6611", "Sleep A20", F::Sleep),
    known("D1101", "C50i", {}, 0, F::Earbuds, S::Partial,
          generic(true, BK::DualLevel, 10, 1, 4, 14, eq_at(30, 2, 10)), kNoteStateEq),
    unknown("D1105", "", F::Earbuds),
    unknown("D1200", "", F::Earbuds),
    known("D1202", "P31i", {"R60i NC"}, 1, F::Earbuds, S::Partial,
          generic(true, BK::DualWithCharging, 10, 1, 6, 16, eq_at(33, 2, 10)), kNoteStateEq),
    unknown("D1203", "", F::Earbuds),
    unknown("D1204", "", F::Earbuds),
    unknown("D1205", "", F::Earbuds),
    unknown("D1206", "", F::Earbuds),
    known("D1301", "Sleep A30", {}, 0, F::Sleep, S::Partial, generic(true, BK::DualLevel, 10, 1, 4, 14, kNoEq),
          kNoteBatteryOnly),
    unknown("D1302", "", F::Sleep),
    unknown("D1303", "", F::Sleep),
    unknown("D1402", "", F::Earbuds),
    unknown("D1404", "", F::Earbuds),
    unknown("D3200", "Work", F::Work),
    unknown("E561", "", F::Other),
    unknown("L911", "", F::Work),
    unknown("X509", "", F::Other),
}};

// Earbud presets: eight bands, then two trailing values the user never sees.
constexpr std::array<EqPreset, 21> kPresets = {{
    {0, "Soundcore Signature", "Фирменный Soundcore", {0, 0, 0, 0, 0, 0, 0, 0, 0, -120}},
    {1, "Acoustic", "Акустика", {40, 10, 20, 20, 40, 40, 40, 20, 0, -120}},
    {2, "Bass Booster", "Больше баса", {40, 30, 10, 0, 0, 0, 0, 0, 0, -120}},
    {3, "Bass Reducer", "Меньше баса", {-40, -30, -10, 0, 0, 0, 0, 0, 0, -120}},
    {4, "Classical", "Классика", {30, 30, -20, -20, 0, 20, 30, 40, 0, -120}},
    {5, "Podcast", "Подкасты", {-30, 20, 40, 40, 30, 20, 0, -20, 0, -120}},
    {6, "Dance", "Танцы", {20, -30, -10, 10, 20, 20, 10, -30, 0, -120}},
    {7, "Deep", "Глубокий", {20, 10, 30, 30, 20, -20, -40, -50, 0, -120}},
    {8, "Electronic", "Электроника", {30, 20, -20, 20, 10, 20, 30, 30, 0, -120}},
    {9, "Flat", "Ровный", {-20, -20, -10, 0, 0, 0, -20, -20, 0, -120}},
    {10, "Hip-Hop", "Хип-хоп", {20, 30, -10, -10, 20, -10, 20, 30, 0, -120}},
    {11, "Jazz", "Джаз", {20, 20, -20, -20, 0, 20, 30, 40, 0, -120}},
    {12, "Latin", "Латина", {0, 0, -20, -20, -20, 0, 30, 50, 0, -120}},
    {13, "Lounge", "Лаунж", {-10, 20, 40, 30, 0, -20, 20, 10, 0, -120}},
    {14, "Piano", "Пианино", {0, 30, 30, 20, 40, 50, 30, 40, 0, -120}},
    {15, "Pop", "Поп", {-10, 10, 30, 30, 10, -10, -20, -30, 0, -120}},
    {16, "R&B", "Ритм-н-блюз", {60, 20, -20, -20, 20, 30, 30, 40, 0, -120}},
    {17, "Rock", "Рок", {30, 20, -10, -10, 10, 30, 40, 50, 0, -120}},
    {18, "Small Speakers", "Маленькие динамики", {40, 30, 10, 0, -20, -30, -40, -40, 0, -120}},
    {19, "Spoken Word", "Речь", {-30, -20, 10, 20, 20, 10, 0, -30, 0, -120}},
    {20, "Treble Booster", "Больше высоких", {-20, -20, -20, -10, 10, 20, 20, 40, 0, -120}},
}};

// Index of the first entry whose id matches (ASCII case ignored); the table size when absent.
constexpr std::size_t index_of(std::string_view id) {
    // Usable at compile time. The static_asserts below rely on it returning kEntries.size() when
    // no id matches.
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        if (text::iequals_ascii(kEntries[i].id, id)) return i;
    }
    return kEntries.size();
}

// Each row's id must lead back to its own index. If two ids differ only by ASCII case, the later
// one resolves to the earlier index and the check fails.
constexpr bool ids_unique() {
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        if (index_of(kEntries[i].id) != i) return false;
    }
    return true;
}

// Guarantees that kPresets[id] is the preset with that id, for ids 0 through 20.
constexpr bool presets_in_id_order() {
    for (std::size_t i = 0; i < kPresets.size(); ++i) {
        if (kPresets[i].id != i) return false;
    }
    return true;
}

// The four hand-decoded models resolve to these entries; a table without
// them must not build.
constexpr std::size_t kP20iIndex = index_of("A3949");
// These indexes are what info() returns for the hand-decoded kinds, so they never go through an
// entry pointer.
constexpr std::size_t kP30iIndex = index_of("A3959");
constexpr std::size_t kA20iIndex = index_of("A3948");
constexpr std::size_t kP2MiniIndex = index_of("A3944");
static_assert(kP20iIndex < kEntries.size(), "the catalogue lacks A3949 (P20i)");
static_assert(kP30iIndex < kEntries.size(), "the catalogue lacks A3959 (P30i)");
static_assert(kA20iIndex < kEntries.size(), "the catalogue lacks A3948 (A20i)");
static_assert(kP2MiniIndex < kEntries.size(), "the catalogue lacks A3944 (P2 Mini)");
static_assert(ids_unique(), "catalogue ids must be unique");

// Settings go only to a model whose state packet the program reads: a row
// of unknown protocol stays read-only whatever its support level says.
constexpr bool only_known_layouts_writable() {
    for (const ModelInfo& entry : kEntries) {
        if (describe(entry).writable && entry.protocol.kind == ProtocolKind::Unknown) return false;
    }
    return true;
}
static_assert(only_known_layouts_writable(), "a model of unknown protocol must not be writable");
static_assert(presets_in_id_order(), "preset ids must equal their position");

// Full-Unicode lowercasing, used for every name and alias comparison. Ids alone are also matched
// by ASCII case folding in find_by_id().
std::string lower(std::string_view s) { return text::to_lower_unicode(s); }

}  // namespace

// A view of the static table, valid for the whole program. entries() and presets() hand out no
// copies.
std::span<const ModelInfo> entries() { return kEntries; }

std::span<const EqPreset> presets() { return kPresets; }

// Linear search over the 21 earbud presets. Any id outside 0..20 gives nullptr, including
// kCustomPresetId, because no table row carries it.
const EqPreset* find_preset(std::uint16_t id) {
    for (const auto& preset : kPresets) {
        if (preset.id == id) return &preset;
    }
    return nullptr;
}

// Russian name first: preset 2 gives "Больше баса — Bass Booster".
std::string preset_title(const EqPreset& preset) { return fmt::format("{} — {}", preset.russian, preset.english); }

// Surrounding whitespace is trimmed and ASCII case is ignored, so " a3949 " finds the A3949 row.
// The first match is returned, and nullptr when there is none.
const ModelInfo* find_by_id(std::string_view text) {
    const std::string_view wanted = text::trim(text);
    for (const auto& entry : kEntries) {
        if (text::iequals_ascii(entry.id, wanted)) return &entry;
    }
    return nullptr;
}

// The four hand-decoded ids get their own kinds, even A3944 and A3948, whose protocol is
// P20Compatible. Any other row of unknown protocol becomes Catalog, and the rest become Generic
// with a pointer to the row.
Model identity(const ModelInfo& entry) {
    if (entry.id == "A3949") return Model::p20i();
    if (entry.id == "A3959") return Model::p30i();
    if (entry.id == "A3948") return Model::a20i();
    if (entry.id == "A3944") return Model::p2mini();
    if (entry.protocol.kind == ProtocolKind::Unknown) return Model::catalog(entry);
    return Model::generic(entry);
}

// Inverse of identity(): info(identity(e)) is e for every row. Generic and Catalog need a non-null
// entry, since it is dereferenced.
const ModelInfo& info(Model model) {
    switch (model.kind) {
        case Model::Kind::P20i: return kEntries[kP20iIndex];
        case Model::Kind::P30i: return kEntries[kP30iIndex];
        case Model::Kind::A20i: return kEntries[kA20iIndex];
        case Model::Kind::P2Mini: return kEntries[kP2MiniIndex];
        case Model::Kind::Generic:
        case Model::Kind::Catalog: return *model.entry;
    }
    return *model.entry;
}

// A nameless row falls back to its id: A3166 gives "A3166", and D1202 gives "P31i".
std::string short_name(Model model) {
    switch (model.kind) {
        case Model::Kind::P20i: return "P20i";
        case Model::Kind::P30i: return "P30i";
        case Model::Kind::A20i: return "A20i";
        case Model::Kind::P2Mini: return "P2 Mini";
        case Model::Kind::Generic:
        case Model::Kind::Catalog: break;
    }
    const ModelInfo& entry = *model.entry;
    return std::string(entry.name.empty() ? entry.id : entry.name);
}

// A hand-decoded model gives "soundcore P30i (A3959)". A named row gives "soundcore Liberty 4
// (A3953)". A nameless row gives "soundcore A3166", since there is nothing to put in parentheses.
std::string display_name(Model model) {
    const ModelInfo& entry = info(model);
    switch (model.kind) {
        case Model::Kind::P20i:
        case Model::Kind::P30i:
        case Model::Kind::A20i:
        case Model::Kind::P2Mini: return fmt::format("soundcore {} ({})", short_name(model), entry.id);
        case Model::Kind::Generic:
        case Model::Kind::Catalog: break;
    }
    if (entry.name.empty()) return fmt::format("soundcore {}", entry.id);
    return fmt::format("soundcore {} ({})", entry.name, entry.id);
}

// Tries, in order, the fixed spellings of the hand-decoded models, then an exact id, then the id,
// name or an alias with an optional "soundcore " prefix removed. The first row in table order that
// matches wins, and nullopt means nothing matched.
std::optional<Model> parse_model(std::string_view text) {
    const std::string_view trimmed = text::trim(text);
    const std::string lowered = lower(trimmed);
    if (lowered == "p20i") return Model::p20i();
    if (lowered == "p30i") return Model::p30i();
    if (lowered == "a20i") return Model::a20i();
    // Both "p2mini" and "p2 mini" are accepted, whatever their case.
    if (lowered == "p2mini" || lowered == "p2 mini") return Model::p2mini();

    // The trimmed but unlowered text goes here, because find_by_id() folds ASCII case itself.
    if (const ModelInfo* entry = find_by_id(trimmed)) return identity(*entry);

    std::string_view rest = lowered;
    constexpr std::string_view kBrand = "soundcore ";
    // The prefix is removed once and only in lowered form. For example, "Soundcore Liberty 4"
    // becomes "liberty 4", which equals the name of A3953 but not that of A3947 "Liberty 4 NC",
    // since whole strings are compared.
    if (rest.starts_with(kBrand)) rest.remove_prefix(kBrand.size());
    for (const auto& entry : kEntries) {
        // An empty name never matches: otherwise an empty argument would pick
        // the first nameless entry.
        bool match = lower(entry.id) == rest || (!entry.name.empty() && lower(entry.name) == rest);
        for (std::string_view alias : entry.aliases()) match = match || lower(alias) == rest;
        if (match) return identity(entry);
    }
    return std::nullopt;
}

// Substring search over the lowered device name, so a row whose name, id or any alias appears
// anywhere in it is a candidate. For "soundcore Liberty 4 NC", both A3947 (name length 12) and
// A3953 (length 9) match, and A3947 is kept.
std::optional<Model> guess_from_device_name(std::string_view name) {
    const std::string haystack = lower(name);
    const auto contains = [&](std::string_view needle) {
        return haystack.find(lower(needle)) != std::string::npos;
    };
    const ModelInfo* best = nullptr;
    for (const auto& entry : kEntries) {
        bool match = (!entry.name.empty() && contains(entry.name)) || contains(entry.id);
        for (std::string_view alias : entry.aliases()) match = match || contains(alias);
        // Longest marketing name wins; on a tie the later entry does.
        if (match && (best == nullptr || entry.name.size() >= best->name.size())) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return identity(*best);
}

// Any recognised model counts as the brand. Otherwise the device name must contain "soundcore" in
// any case.
bool is_device_of_brand(std::optional<Model> model, std::string_view device_name) {
    if (model) return true;
    return lower(device_name).find("soundcore") != std::string::npos;
}

std::string service_uuid(Model model) {
    const ModelInfo& entry = info(model);
    // The suffix is the id without its first character, ASCII-lowercased: A3959 gives "3959". The
    // A31X1 row takes a fixed suffix instead of its own id's.
    const std::string suffix = entry.id == "A31X1" ? std::string("31b1") : text::to_lower_ascii(entry.id.substr(1));
    return "0cf12d31-fac3-4553-bd80-d6832e7b" + suffix;
}

// The labels the user sees for each family. An out-of-range value gives an empty view.
std::string_view display_text(Family family) {
    switch (family) {
        case Family::Earbuds: return "TWS-наушники";
        case Family::Headphones: return "полноразмерные";
        case Family::Speaker: return "колонки";
        case Family::Sleep: return "для сна";
        case Family::Work: return "для работы";
        case Family::Other: return "прочее";
    }
    return {};
}

// The labels for each support level. Partial and Catalog rows are the read-only ones, since
// describe() leaves them unwritable.
std::string_view display_text(Support support) {
    switch (support) {
        case Support::Full: return "полная поддержка";
        case Support::Experimental: return "экспериментально";
        case Support::Partial: return "только чтение";
        case Support::Catalog: return "протокол неизвестен";
    }
    return {};
}

}  // namespace hushlink::protocol
