/*
 * Checks the model catalogue against fixed expectations: its order and size, the fields of chosen
 * entries, generic layout offsets, lookup by id and by free text or device name, the mapping
 * between entries and Model values, names and service UUIDs, the equaliser presets and display
 * texts. Most checks are tables run through parameterised suites. expect_model is shared by the
 * parse and device-name suites, where an empty expected id means no model should come back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/catalogue.hpp"

namespace hushlink::protocol {
namespace {

// A miss is recorded as a non-fatal failure that names the id.
const ModelInfo& entry(std::string_view id) {
    const ModelInfo* found = find_by_id(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
}

TEST(Catalogue, HoldsEveryModelInTableOrder) {
    // The count is written into the array type, so adding or removing a catalogue entry fails the
    // size assertion before the per-index comparison.
    constexpr std::array<std::string_view, 55> kOrder = {
        "A3035", "A3062", "A3116", "A31X1", "A3166", "A3300", "A3330", "A3331", "A3388", "A3398", "A3871",
        "A3872", "A3873", "A3874", "A3875", "A3876", "A3878", "A3927", "A3936", "A3937", "A3943", "A3944",
        "A3947", "A3948", "A3949", "A3951", "A3953", "A3954", "A3955", "A3956", "A3957", "A3958", "A3959",
        "A3961", "A3968", "A3994", "A6610", "A6611", "D1101", "D1105", "D1200", "D1202", "D1203", "D1204",
        "D1205", "D1206", "D1301", "D1302", "D1303", "D1402", "D1404", "D3200", "E561",  "L911",  "X509"};
    const auto all = entries();
    ASSERT_EQ(all.size(), kOrder.size());
    // The index is streamed into each failure, so a reordering shows the first position that
    // differs.
    for (std::size_t i = 0; i < kOrder.size(); ++i) EXPECT_EQ(all[i].id, kOrder[i]) << i;

    // Every entry with an Unknown protocol must be catalogue-only, carry the same note and have no
    // aliases. Exactly 33 of the 55 are such entries.
    int unknown = 0;
    for (const auto& e : all) {
        if (e.protocol.kind != ProtocolKind::Unknown) continue;
        ++unknown;
        EXPECT_EQ(e.support, Support::Catalog) << e.id;
        EXPECT_EQ(e.note, "протокол не восстановлен") << e.id;
        EXPECT_TRUE(e.aliases().empty()) << e.id;
    }
    EXPECT_EQ(unknown, 33);
}

struct EntryCase {
    std::string_view id;
    std::string_view name;
    Family family;
    Support support;
    ProtocolKind kind;
    std::string_view note;
};

class KnownEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(KnownEntry, HasItsFields) {
    const auto& c = GetParam();
    // entry returns a reference into the catalogue itself, so the fields are read from the table
    // and not from a copy.
    const ModelInfo& e = entry(c.id);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.family, c.family);
    EXPECT_EQ(e.support, c.support);
    EXPECT_EQ(e.protocol.kind, c.kind);
    EXPECT_EQ(e.note, c.note);
}

// The cases cover each family and each support level, from fully supported models down to
// catalogue-only ones. E561 has an empty name.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, KnownEntry,
    ::testing::Values(
        EntryCase{"A3949", "P20i", Family::Earbuds, Support::Full, ProtocolKind::P20i, "проверено на устройстве"},
        EntryCase{"A3959", "P30i", Family::Earbuds, Support::Full, ProtocolKind::P30i, "проверено на устройстве"},
        EntryCase{"A3948", "A20i", Family::Earbuds, Support::Experimental, ProtocolKind::P20Compatible,
                  "раскладка P20i без игрового режима"},
        EntryCase{"A3944", "P2 Mini", Family::Earbuds, Support::Experimental, ProtocolKind::P20Compatible,
                  "раскладка P20i без игрового режима"},
        EntryCase{"A31X1", "Select 4 Go", Family::Speaker, Support::Experimental, ProtocolKind::SpeakerA31X1,
                  "пресеты эквалайзера; остальные настройки — чтение"},
        EntryCase{"A3116", "Motion+", Family::Speaker, Support::Partial, ProtocolKind::SpeakerA3116,
                  "чтение состояния колонки"},
        EntryCase{"A3035", "Space One", Family::Headphones, Support::Partial, ProtocolKind::Generic,
                  "чтение состояния и эквалайзера"},
        EntryCase{"D1301", "Sleep A30", Family::Sleep, Support::Partial, ProtocolKind::Generic,
                  "чтение батареи, прошивки и серийного номера"},
        EntryCase{"A3956", "Liberty 5 Pro", Family::Earbuds, Support::Catalog, ProtocolKind::Unknown,
                  "протокол не восстановлен"},
        EntryCase{"A6611", "Sleep A20", Family::Sleep, Support::Catalog, ProtocolKind::Unknown,
                  "протокол не восстановлен"},
        EntryCase{"D3200", "Work", Family::Work, Support::Catalog, ProtocolKind::Unknown, "протокол не восстановлен"},
        EntryCase{"E561", "", Family::Other, Support::Catalog, ProtocolKind::Unknown, "протокол не восстановлен"}));

TEST(Catalogue, GenericLayoutsCarryTheirOffsets) {
    // A3954 has levels out of 100 starting at byte 0 and a two-channel, ten-band equaliser at 44.
    // A3062 below has one level out of 10 at byte 1 and a single channel.
    const Layout& a3954 = entry("A3954").protocol.layout;
    EXPECT_TRUE(a3954.tws);
    EXPECT_EQ(a3954.battery, BatteryKind::DualWithCharging);
    EXPECT_EQ(a3954.battery_divisions, 100);
    EXPECT_EQ(a3954.battery_offset, 0);
    EXPECT_EQ(a3954.firmware, 6);
    EXPECT_EQ(a3954.serial, 16);
    ASSERT_TRUE(a3954.eq.has_value());
    EXPECT_EQ(a3954.eq->offset, 44);
    EXPECT_EQ(a3954.eq->channels, 2);
    EXPECT_EQ(a3954.eq->bands, 10);

    const Layout& a3062 = entry("A3062").protocol.layout;
    EXPECT_FALSE(a3062.tws);
    EXPECT_EQ(a3062.battery, BatteryKind::Single);
    EXPECT_EQ(a3062.battery_divisions, 10);
    EXPECT_EQ(a3062.battery_offset, 1);
    ASSERT_TRUE(a3062.eq.has_value());
    EXPECT_EQ(a3062.eq->channels, 1);

    const Layout& a3951 = entry("A3951").protocol.layout;
    // A3951 has neither firmware nor serial. That agrees with the emulator tests marking it
    // undetectable from a state packet.
    EXPECT_FALSE(a3951.firmware.has_value());
    EXPECT_FALSE(a3951.serial.has_value());
    ASSERT_TRUE(a3951.eq.has_value());
    EXPECT_EQ(a3951.eq->offset, 6);
    EXPECT_EQ(a3951.eq->bands, 8);

    const Layout& a3388 = entry("A3388").protocol.layout;
    EXPECT_EQ(a3388.battery, BatteryKind::DualLevel);
    EXPECT_EQ(a3388.firmware, 4);
    EXPECT_EQ(a3388.serial, 14);
    EXPECT_FALSE(a3388.eq.has_value());

    // Aliases keep the table's order, P25i before R50i.
    const auto aliases = entry("A3949").aliases();
    ASSERT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases[0], "P25i");
    EXPECT_EQ(aliases[1], "R50i");
}

TEST(Catalogue, FindByIdTrimsAndIgnoresCase) {
    // Pointer equality shows that lookup returns the table's own entry. Case and surrounding
    // spaces or tabs are ignored, but a product name such as P30i is not an id, and the empty
    // string finds nothing.
    EXPECT_EQ(find_by_id("a31x1"), &entry("A31X1"));
    EXPECT_EQ(find_by_id("  d1202\t"), &entry("D1202"));
    EXPECT_EQ(find_by_id("P30i"), nullptr);
    EXPECT_EQ(find_by_id(""), nullptr);
}

TEST(Catalogue, IdentityAndInfoAreInverse) {
    // The four models with their own protocol map to dedicated Model values. Other entries with a
    // known protocol map to generic, and Unknown ones to catalog.
    EXPECT_EQ(identity(entry("A3949")), Model::p20i());
    EXPECT_EQ(identity(entry("A3959")), Model::p30i());
    EXPECT_EQ(identity(entry("A3948")), Model::a20i());
    EXPECT_EQ(identity(entry("A3944")), Model::p2mini());
    EXPECT_EQ(identity(entry("A3953")), Model::generic(entry("A3953")));
    EXPECT_EQ(identity(entry("A31X1")), Model::generic(entry("A31X1")));
    EXPECT_EQ(identity(entry("A3961")), Model::catalog(entry("A3961")));
    // For every entry, info of its identity is that same entry by address, so the mapping loses
    // nothing in either direction.
    for (const auto& e : entries()) EXPECT_EQ(&info(identity(e)), &e) << e.id;
}

struct NameCase {
    Model model;
    std::string_view display;
    std::string_view short_name;
    std::string_view uuid_suffix;
};

TEST(Catalogue, NamesAndServiceUuids) {
    // Catalogue-only models show their id where a name would be. The UUID suffix is not always the
    // id's digits: A31X1 gives "31b1", and E561 gives only three characters.
    const NameCase cases[] = {
        {Model::p20i(), "soundcore P20i (A3949)", "P20i", "3949"},
        {Model::p30i(), "soundcore P30i (A3959)", "P30i", "3959"},
        {Model::a20i(), "soundcore A20i (A3948)", "A20i", "3948"},
        {Model::p2mini(), "soundcore P2 Mini (A3944)", "P2 Mini", "3944"},
        {Model::generic(entry("A3947")), "soundcore Liberty 4 NC (A3947)", "Liberty 4 NC", "3947"},
        {Model::generic(entry("A31X1")), "soundcore Select 4 Go (A31X1)", "Select 4 Go", "31b1"},
        {Model::catalog(entry("A3961")), "soundcore A3961", "A3961", "3961"},
        {Model::catalog(entry("D1404")), "soundcore D1404", "D1404", "1404"},
        {Model::catalog(entry("E561")), "soundcore E561", "E561", "561"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.model), c.display);
        EXPECT_EQ(short_name(c.model), c.short_name);
        // Every model shares the same UUID prefix, and only the suffix differs.
        EXPECT_EQ(service_uuid(c.model), "0cf12d31-fac3-4553-bd80-d6832e7b" + std::string(c.uuid_suffix));
    }
}

// No model expected when `id` is empty; otherwise that entry's model of that kind.
void expect_model(const std::optional<Model>& got, std::optional<std::string_view> id, Model::Kind kind) {
    // No model is expected here, so a returned model of any kind fails.
    if (!id) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, kind);
    EXPECT_EQ(info(*got).id, *id);
}

struct ParseCase {
    std::string_view text;
    std::optional<std::string_view> id;  // entry of the expected model
    // Generic by default, so the cases expecting no model need not name a kind, which is then
    // never checked.
    Model::Kind kind = Model::Kind::Generic;
};

class ParseModel : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseModel, Resolves) {
    const auto& c = GetParam();
    expect_model(parse_model(c.text), c.id, c.kind);
}

// Free text is trimmed and case-folded, and a missing space is accepted ("P2MINI"). Aliases tell
// models apart by suffix, as "R50i NC" and "r50i" show. A brand prefix or a bare id also resolves.
// "auto", the empty string, the brand alone and a partial name like "Liberty" resolve to nothing.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ParseModel,
    ::testing::Values(ParseCase{"  P30I  ", "A3959", Model::Kind::P30i},
                      ParseCase{"p2 mini", "A3944", Model::Kind::P2Mini},
                      ParseCase{"P2MINI", "A3944", Model::Kind::P2Mini},
                      ParseCase{"R50i NC", "A3959", Model::Kind::P30i},
                      ParseCase{"r50i", "A3949", Model::Kind::P20i},
                      ParseCase{"Life A20i", "A3948", Model::Kind::A20i},
                      ParseCase{"soundcore Liberty 4", "A3953", Model::Kind::Generic},
                      ParseCase{"soundcore a3947", "A3947", Model::Kind::Generic},
                      ParseCase{"a3956", "A3956", Model::Kind::Catalog},
                      ParseCase{"A3949", "A3949", Model::Kind::P20i},
                      ParseCase{"Sleep A20", "A6611", Model::Kind::Catalog},
                      ParseCase{"auto", std::nullopt}, ParseCase{"", std::nullopt},
                      ParseCase{"soundcore", std::nullopt}, ParseCase{"Liberty", std::nullopt}));

struct GuessCase {
    std::string_view device_name;
    std::optional<std::string_view> id;
    Model::Kind kind = Model::Kind::Generic;
};

class GuessFromDeviceName : public ::testing::TestWithParam<GuessCase> {};

// A device name can contain several catalogue names. "soundcore Liberty 4 NC" holds both "Liberty
// 4" and "Liberty 4 NC", and the longer one, A3947, is chosen.
TEST_P(GuessFromDeviceName, PicksTheLongestName) {
    const auto& c = GetParam();
    expect_model(guess_from_device_name(c.device_name), c.id, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, GuessFromDeviceName,
    ::testing::Values(GuessCase{"soundcore Liberty 4 NC", "A3947", Model::Kind::Generic},
                      GuessCase{"soundcore Liberty 4", "A3953", Model::Kind::Generic},
                      GuessCase{"SOUNDCORE LIBERTY 4 PRO", "A3954", Model::Kind::Generic},
                      GuessCase{"soundcore P30i", "A3959", Model::Kind::P30i},
                      GuessCase{"Soundcore R50i NC", "A3959", Model::Kind::P30i},
                      GuessCase{"soundcore P25i", "A3949", Model::Kind::P20i},
                      GuessCase{"Device A3961", "A3961", Model::Kind::Catalog},
                      // "Work" (D3200) is the only name inside; the ids are nameless.
                      GuessCase{"Work A3961", "D3200", Model::Kind::Catalog},
                      GuessCase{"soundcore Boom", std::nullopt}, GuessCase{"", std::nullopt}));

TEST(Catalogue, GuessTieGoesToTheLaterEntry) {
    // Both ids match and neither entry has a name: equal lengths, later wins.
    const auto got = guess_from_device_name("A3166 A3300");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(info(*got).id, "A3300");
}

TEST(Catalogue, BrandCheck) {
    // A known model counts as the brand whatever its name. Without a model, the name must contain
    // the brand, in any case.
    EXPECT_TRUE(is_device_of_brand(Model::p30i(), "Headset"));
    EXPECT_TRUE(is_device_of_brand(std::nullopt, "My SoundCore thing"));
    EXPECT_FALSE(is_device_of_brand(std::nullopt, "JBL Flip"));
}

TEST(Catalogue, PresetTable) {
    const auto all = presets();
    // There are 21 presets, and each one's position equals its id. The last two bands are always 0
    // and -120, and the English names are all distinct.
    ASSERT_EQ(all.size(), 21u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, i);
        EXPECT_EQ(all[i].values[8], 0);
        EXPECT_EQ(all[i].values[9], -120);
        names.insert(all[i].english);
    }
    EXPECT_EQ(names.size(), 21u);

    const EqPreset* bass = find_preset(2);
    ASSERT_NE(bass, nullptr);
    EXPECT_EQ(bass->english, "Bass Booster");
    EXPECT_EQ(bass->russian, "Больше баса");
    // Only the first three bands are raised. The rest are flat except the fixed last band.
    EXPECT_EQ(bass->values, (std::array<std::int16_t, 10>{40, 30, 10, 0, 0, 0, 0, 0, 0, -120}));

    const EqPreset* rnb = find_preset(16);
    ASSERT_NE(rnb, nullptr);
    EXPECT_EQ(rnb->english, "R&B");
    EXPECT_EQ(rnb->values[0], 60);

    const EqPreset* treble = find_preset(20);
    ASSERT_NE(treble, nullptr);
    EXPECT_EQ(treble->russian, "Больше высоких");

    // Id 21 is past the table's end, and the custom-preset id is not in the table, so both lookups
    // give null.
    EXPECT_EQ(find_preset(21), nullptr);
    EXPECT_EQ(find_preset(kCustomPresetId), nullptr);
}

TEST(Catalogue, DisplayTexts) {
    // Each family and support level has a fixed Russian text, as shown by one sample of each kind.
    EXPECT_EQ(display_text(Family::Earbuds), "TWS-наушники");
    EXPECT_EQ(display_text(Family::Other), "прочее");
    EXPECT_EQ(display_text(Support::Partial), "только чтение");
    EXPECT_EQ(display_text(Support::Catalog), "протокол неизвестен");
}

}  // namespace
}  // namespace hushlink::protocol
