// Settings commands → frames, and the refusals.

#include "protocol/settings.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/text.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/frame.hpp"

namespace hushlink::protocol {
namespace {

using Frames = std::vector<OutFrame>;

// Looks up a catalogue entry by id; a missing id is recorded as a test failure naming that id.
const ModelInfo& entry(std::string_view id) {
    const ModelInfo* e = find_by_id(id);
    EXPECT_NE(e, nullptr) << id;
    return *e;
}

// Splits a raw slot byte into its low and high nibbles, which become the slot's last two fields.
// ButtonNibble shows which one a write replaces.
ButtonSlot slot(Side side, Press press, std::uint8_t raw) {
    return ButtonSlot{side, press, 0, static_cast<std::uint8_t>(raw & 0x0F), static_cast<std::uint8_t>(raw >> 4)};
}

// A P30i state as the decoder leaves it: eight slots and a noise block.
DeviceState p30i_state() {
    // tws_both is set and every slot reads 0x66. Slots are pushed left then right for each press,
    // so index 1 is the right single-press slot.
    DeviceState s;
    s.model = Model::p30i();
    s.tws_both = true;
    for (Press press : {Press::Single, Press::Double, Press::Triple, Press::Long}) {
        s.buttons.push_back(slot(Side::Left, press, 0x66));
        s.buttons.push_back(slot(Side::Right, press, 0x66));
    }
    // In the 06 81 noise frame these fields read 01 32 01 01 02 07 02. The ambient value
    // (transparency = 01) appears in the first and third bytes, and manual 3 with adaptive 2 packs
    // into 0x32. Adaptive mode gives 01, the wind byte is 02 with wind off, sensitivity is 07, and
    // indoor is 02.
    s.noise = NoiseState{.wind = false, .wind_detected = true, .ambient = Ambient::Transparency,
                         .anc_mode = AncMode::Adaptive, .scene = Scene::Indoor, .manual = 3, .adaptive = 2,
                         .sensitivity = 7};
    return s;
}

// A P20i-layout state: six slots, no triple press, no noise block.
DeviceState p20i_layout_state(Model model) {
    // The slots read 0x33 with no Press::Triple entry. No noise block is set, so noise commands
    // are refused with NoNoiseBlock.
    DeviceState s;
    s.model = model;
    s.tws_both = true;
    for (Press press : {Press::Single, Press::Double, Press::Long}) {
        s.buttons.push_back(slot(Side::Left, press, 0x33));
        s.buttons.push_back(slot(Side::Right, press, 0x33));
    }
    return s;
}

// A speaker state carries only the model and a volume: no slots and no noise block. That is enough
// for the speaker settings that require a state.
DeviceState speaker_state(const ModelInfo& e) {
    DeviceState s;
    s.model = identity(e);
    s.volume = 10;
    return s;
}

// Builds the common expected result: exactly one frame.
Frames one(CommandId id, Bytes body) { return Frames{OutFrame{id, std::move(body)}}; }

TEST(EarbudSettings, GamingFrameIsByteExact) {
    const DeviceState s = p30i_state();
    auto frames = encode_settings(cmd::SetGaming{true}, &s, entry("A3959"));
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 1u);
    // Traced end to end: outgoing header, command 01 87, length 0B, body 01, checksum 8A.
    EXPECT_EQ(text::hex(encode_frame((*frames)[0].command, (*frames)[0].body)), "08ee00000001870b00018a");
}

// One row: a label for failure messages, the command, and the exact frames it must encode to.
struct TableCase {
    const char* what;
    Command command;
    Frames frames;
};

class EarbudTable : public ::testing::TestWithParam<TableCase> {};

// Every row starts from the same fresh P30i state, so each noise row shows the stored block with
// only its own field changed.
TEST_P(EarbudTable, EncodesOnAP30i) {
    const DeviceState s = p30i_state();
    auto frames = encode_settings(GetParam().command, &s, entry("A3959"));
    ASSERT_TRUE(frames) << GetParam().what;
    EXPECT_EQ(*frames, GetParam().frames) << GetParam().what;
}

// Copies the fixed 22-byte body into Bytes so it compares directly with an OutFrame body.
Bytes eq_body(std::uint16_t id, std::array<std::int16_t, 10> values) {
    auto body = earbud_eq_body(id, values);
    return Bytes(body.begin(), body.end());
}

// An eight-value SetCustomEq is sent as the full ten-band body under id 0xFEFE, with the last two
// bands zero. In the packed second byte, manual sits in the high nibble and adaptive in the low:
// manual 0 is raised to 1 (0x12) and adaptive 9 is lowered to 5 (0x35).
INSTANTIATE_TEST_SUITE_P(
    Commands, EarbudTable,
    ::testing::Values(
        TableCase{"gaming off", cmd::SetGaming{false}, one({0x01, 0x87}, {0})},
        TableCase{"touch tone", cmd::SetTouchTone{true}, one({0x01, 0x83}, {1})},
        TableCase{"reset buttons", cmd::ResetButtons{}, one({0x04, 0x82}, {})},
        TableCase{"ambient cycle", cmd::SetAmbientCycle{5}, one({0x06, 0x82}, {5})},
        TableCase{"surround", cmd::SetSurround{true}, one({0x02, 0x86}, {1})},
        TableCase{"auto power-off", cmd::SetAutoPowerOff{true, 2}, one({0x01, 0x86}, {1, 2})},
        TableCase{"auto power-off off", cmd::SetAutoPowerOff{false, 0}, one({0x01, 0x86}, {0, 0})},
        TableCase{"low-battery prompt", cmd::SetLowBatteryPrompt{false}, one({0x10, 0x82}, {0})},
        TableCase{"dual connections", cmd::SetDualConnections{true}, one({0x0B, 0x84}, {1})},
        TableCase{"raw", cmd::Raw{{0x01, 0x87}, {0x01, 0x02}}, one({0x01, 0x87}, {0x01, 0x02})},
        TableCase{"preset 2", cmd::SetPreset{2},
                  one({0x02, 0x83}, {0x02, 0x00, 0xA0, 0x96, 0x82, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x00,
                                     0x7B, 0x7A, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x00})},
        TableCase{"custom curve", cmd::SetCustomEq{{60, 0, 0, 0, 0, 0, 0, -60}},
                  one({0x02, 0x83}, eq_body(0xFEFE, {60, 0, 0, 0, 0, 0, 0, -60, 0, 0}))},
        // Noise control: the stored block with one field changed.
        TableCase{"ambient", cmd::SetAmbient{Ambient::NoiseCanceling},
                  one({0x06, 0x81}, {0x00, 0x32, 0x00, 0x01, 0x02, 0x07, 0x02})},
        TableCase{"anc mode", cmd::SetAncMode{AncMode::MultiScene},
                  one({0x06, 0x81}, {0x01, 0x32, 0x01, 0x02, 0x02, 0x07, 0x02})},
        TableCase{"manual 0 goes out as 1", cmd::SetManualAnc{0},
                  one({0x06, 0x81}, {0x01, 0x12, 0x01, 0x01, 0x02, 0x07, 0x02})},
        TableCase{"manual 4", cmd::SetManualAnc{4}, one({0x06, 0x81}, {0x01, 0x42, 0x01, 0x01, 0x02, 0x07, 0x02})},
        TableCase{"adaptive 9 goes out as 5", cmd::SetAdaptiveAnc{9},
                  one({0x06, 0x81}, {0x01, 0x35, 0x01, 0x01, 0x02, 0x07, 0x02})},
        TableCase{"wind", cmd::SetWindSuppression{true},
                  one({0x06, 0x81}, {0x01, 0x32, 0x01, 0x01, 0x03, 0x07, 0x02})},
        TableCase{"sensitivity off", cmd::SetSensitivity{255},
                  one({0x06, 0x81}, {0x01, 0x32, 0x01, 0x01, 0x02, 0xFF, 0x02})},
        TableCase{"scene", cmd::SetMultiScene{Scene::Custom},
                  one({0x06, 0x81}, {0x01, 0x32, 0x01, 0x01, 0x02, 0x07, 0x03})}));

// Without a noise block every noise command is refused, and the relative NextAmbient is refused
// with NoNoiseBlock too.
TEST(EarbudSettings, NoiseCommandsNeedTheNoiseBlock) {
    const DeviceState s = p20i_layout_state(Model::p20i());
    EXPECT_FALSE(encode_settings(cmd::SetAmbient{Ambient::Normal}, &s, entry("A3949")));
    EXPECT_FALSE(encode_settings(cmd::SetManualAnc{3}, &s, entry("A3949")));
    EXPECT_EQ(encode_settings(cmd::NextAmbient{}, &s, entry("A3949")), std::unexpected(Refusal::NoNoiseBlock));
}

// The button's cycle: bit 0 noise cancelling, bit 1 transparency, bit 2 normal.
TEST(NextAmbient, FollowsTheButtonsCycleAndFallsBackToAllThree) {
    constexpr auto nc = Ambient::NoiseCanceling;
    constexpr auto tr = Ambient::Transparency;
    constexpr auto no = Ambient::Normal;
    struct Case {
        std::optional<std::uint8_t> cycle;
        Ambient from, to;
    };
    // The walk goes noise cancelling, then transparency, then normal, then back to the start,
    // passing over any mode whose bit is clear. For example, with 0b101 the step from transparency
    // lands on normal.
    constexpr Case kCases[] = {
        {0b111, nc, tr}, {0b111, tr, no}, {0b111, no, nc},   // the whole cycle
        {0b011, nc, tr}, {0b011, tr, nc},                    // without normal
        {0b011, no, nc},                                     // from outside the cycle: its next member
        {0b101, nc, no}, {0b101, no, nc}, {0b101, tr, no},   // without transparency
        {0b110, tr, no}, {0b110, no, tr}, {0b110, nc, tr},   // without noise cancelling
        {std::nullopt, nc, tr}, {std::nullopt, no, nc},      // no cycle reported: all three
        {0b000, tr, no}, {0b001, nc, tr}, {0b100, no, nc},   // fewer than two: all three
        {0b11111011, nc, tr}, {0b11111011, tr, nc},          // bits beyond the three are not modes
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "cycle " << (c.cycle ? int(*c.cycle) : -1) << " from " << int(c.from));
        EXPECT_EQ(next_ambient(c.from, c.cycle), c.to);
    }

    // Encoded against the device's state: the noise block with the next mode.
    DeviceState s = p30i_state();  // transparency
    // The cycle lacks transparency, which the state holds, so the next mode is normal. The encoded
    // frames must equal those of an explicit SetAmbient{Normal}.
    s.ambient_cycle = 0b101;
    EXPECT_EQ(encode_settings(cmd::NextAmbient{}, &s, entry("A3959")),
              encode_settings(cmd::SetAmbient{Ambient::Normal}, &s, entry("A3959")));
    EXPECT_EQ(debug_text(cmd::NextAmbient{}), "NextAmbient");
}

TEST(EarbudSettings, UnknownPresetIsRefused) {
    const DeviceState s = p30i_state();
    // Both ids are refused as presets; the custom curve goes out under its own id only through
    // SetCustomEq.
    EXPECT_FALSE(encode_settings(cmd::SetPreset{21}, &s, entry("A3959")));
    EXPECT_FALSE(encode_settings(cmd::SetPreset{kCustomPresetId}, &s, entry("A3959")));
}

// ---- buttons -------------------------------------------------------------------

struct ButtonCase {
    // tws_both picks the nibble: when set, the action replaces the low nibble of raw; when clear,
    // the high one. sent is the resulting byte.
    bool tws_both;
    std::uint8_t raw;
    std::uint8_t action;
    std::uint8_t sent;
};

class ButtonNibble : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonNibble, RewritesOnlyTheNibbleInForce) {
    const ButtonCase& c = GetParam();
    DeviceState s = p30i_state();
    s.tws_both = c.tws_both;
    // Only this slot's raw value changes, and the frame carries side 01 (right) and press code 02
    // (single).
    s.buttons[1] = slot(Side::Right, Press::Single, c.raw);
    auto frames = encode_settings(cmd::SetButton{Side::Right, Press::Single, c.action, true}, &s, entry("A3959"));
    ASSERT_TRUE(frames);
    EXPECT_EQ(*frames, one({0x04, 0x81}, {0x01, 0x02, c.sent}));
}

// Action 0x1F shows that only its low four bits are written: 0x0F or 0xF0, with nothing spilling
// into the other nibble.
INSTANTIATE_TEST_SUITE_P(P30i, ButtonNibble,
                         ::testing::Values(ButtonCase{true, 0x3F, 6, 0x36}, ButtonCase{false, 0x3F, 6, 0x6F},
                                           ButtonCase{true, 0x00, 0x1F, 0x0F}, ButtonCase{false, 0x00, 0x1F, 0xF0}));

TEST(Buttons, PressKindsTravelWithTheirWireCodes) {
    const DeviceState s = p30i_state();
    // The wire codes do not follow the enum order: double is 0, long 1, single 2, triple 5.
    const std::pair<Press, std::uint8_t> codes[] = {
        {Press::Single, 2}, {Press::Double, 0}, {Press::Triple, 5}, {Press::Long, 1}};
    for (auto [press, code] : codes) {
        auto frames = encode_settings(cmd::SetButton{Side::Left, press, 3, true}, &s, entry("A3959"));
        ASSERT_TRUE(frames);
        // The left side goes out as 00, and action 3 replaces the low nibble of the stored 0x66 to
        // give 0x63.
        EXPECT_EQ(*frames, one({0x04, 0x81}, {0x00, code, 0x63})) << static_cast<int>(press);
    }
}

TEST(Buttons, DisabledGestureOnAP30iIsFF) {
    const DeviceState s = p30i_state();
    auto frames = encode_settings(cmd::SetButton{Side::Left, Press::Long, 6, false}, &s, entry("A3959"));
    ASSERT_TRUE(frames);
    // On this model, disabling writes 0xFF in place of the slot byte, whatever action the command
    // carries.
    EXPECT_EQ(*frames, one({0x04, 0x81}, {0x00, 0x01, 0xFF}));
}

TEST(Buttons, A20iDisableSendsOnlyTheEnableFrame) {
    const DeviceState s = p20i_layout_state(Model::a20i());
    auto off = encode_settings(cmd::SetButton{Side::Right, Press::Double, 6, false}, &s, entry("A3948"));
    ASSERT_TRUE(off);
    // On this layout, disabling sends only the 04 83 frame with 00. Enabling first writes the
    // action with 04 81 (0x33 becomes 0x36), then switches the gesture on with 04 83 and 01, in
    // that order.
    EXPECT_EQ(*off, one({0x04, 0x83}, {0x01, 0x00, 0x00}));

    auto on = encode_settings(cmd::SetButton{Side::Right, Press::Double, 6, true}, &s, entry("A3948"));
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, (Frames{{{0x04, 0x81}, {0x01, 0x00, 0x36}}, {{0x04, 0x83}, {0x01, 0x00, 0x01}}}));
}

TEST(Buttons, P20iHasNoTriplePressSlot) {
    const DeviceState s = p20i_layout_state(Model::p20i());
    // Triple press has no slot in this layout, so it is refused, while long press, which has a
    // slot, is encoded.
    EXPECT_FALSE(encode_settings(cmd::SetButton{Side::Right, Press::Triple, 6, true}, &s, entry("A3949")));
    EXPECT_TRUE(encode_settings(cmd::SetButton{Side::Right, Press::Long, 6, true}, &s, entry("A3949")));
}

// ---- speakers ------------------------------------------------------------------

TEST(SpeakerSettings, A31X1PresetsAndCustomCurve) {
    const ModelInfo& e = entry("A31X1");
    const DeviceState s = speaker_state(e);
    // SetPreset and SetSpeakerPreset both map to 02 8B with the index as the only byte. Index 4 is
    // refused, as takes below expects for any index from 4 up.
    EXPECT_EQ(encode_settings(cmd::SetPreset{2}, &s, e), one({0x02, 0x8B}, {0x02}));
    EXPECT_EQ(encode_settings(cmd::SetSpeakerPreset{3}, &s, e), one({0x02, 0x8B}, {0x03}));
    EXPECT_FALSE(encode_settings(cmd::SetPreset{4}, &s, e));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerPreset{4}, &s, e));

    auto curve = encode_settings(cmd::SetSpeakerCustomEq{{90, 0, -30}}, &s, e);
    ASSERT_TRUE(curve);
    // The custom curve goes out as exactly the three frames speaker_eq_frames builds, starting
    // with 02 84 and ending with 02 88.
    const auto expected = speaker_eq_frames(90, 0, -30);
    EXPECT_EQ(*curve, Frames(expected.begin(), expected.end()));
    ASSERT_EQ(curve->size(), 3u);
    EXPECT_EQ((*curve)[0].command, (CommandId{0x02, 0x84}));
    EXPECT_EQ((*curve)[2].command, (CommandId{0x02, 0x88}));
}

TEST(SpeakerSettings, EverythingElseIsRefusedButRaw) {
    // On every speaker entry, earbud settings are refused and Raw passes through unchanged. A3116
    // then also refuses the preset and curve commands that A31X1 accepts.
    for (std::string_view id : {"A31X1", "A3116", "A3166"}) {
        const ModelInfo& e = entry(id);
        const DeviceState s = speaker_state(e);
        EXPECT_FALSE(encode_settings(cmd::SetGaming{true}, &s, e)) << id;
        EXPECT_FALSE(encode_settings(cmd::SetCustomEq{}, &s, e)) << id;
        EXPECT_FALSE(encode_settings(cmd::ResetButtons{}, &s, e)) << id;
        EXPECT_EQ(encode_settings(cmd::Raw{{0x02, 0x8B}, {0x01}}, &s, e), one({0x02, 0x8B}, {0x01})) << id;
    }
    const ModelInfo& motion = entry("A3116");
    const DeviceState s = speaker_state(motion);
    EXPECT_FALSE(encode_settings(cmd::SetPreset{2}, &s, motion));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerPreset{2}, &s, motion));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerCustomEq{}, &s, motion));
}

// ---- support levels and the missing state ----------------------------------------

TEST(SupportLevel, PartialAndCatalogModelsTakeOnlyRaw) {
    // These are the partial and the catalogue-only entries. Even with a full P30i state carrying
    // their identity, only Raw is encoded.
    for (std::string_view id : {"A3936", "A3961"}) {
        const ModelInfo& e = entry(id);
        DeviceState s = p30i_state();
        s.model = identity(e);
        EXPECT_FALSE(encode_settings(cmd::SetGaming{true}, &s, e)) << id;
        EXPECT_FALSE(encode_settings(cmd::SetPreset{2}, &s, e)) << id;
        EXPECT_FALSE(encode_settings(cmd::SetAmbient{Ambient::Normal}, &s, e)) << id;
        EXPECT_EQ(encode_settings(cmd::Raw{{0x01, 0x01}, {}}, &s, e), one({0x01, 0x01}, {})) << id;
    }
}

TEST(SupportLevel, EarbudsRefuseSpeakerCommands) {
    const DeviceState s = p30i_state();
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerPreset{1}, &s, entry("A3959")));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerCustomEq{{10, 20, 30}}, &s, entry("A3959")));
}

// Commands built from stored slots, the noise block or a speaker state are refused without a
// state. Gaming, reset and Raw need nothing stored, so they still encode, Raw even on the
// catalogue-only A3961.
TEST(NoState, CommandsNeedingTheStateAreRefused) {
    const ModelInfo& e = entry("A3959");
    EXPECT_FALSE(encode_settings(cmd::SetAmbient{Ambient::Transparency}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetAncMode{AncMode::Manual}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetManualAnc{2}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetAdaptiveAnc{2}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetWindSuppression{true}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetSensitivity{3}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetMultiScene{Scene::Outdoor}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetButton{Side::Left, Press::Single, 1, true}, nullptr, e));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerPreset{1}, nullptr, entry("A31X1")));
    EXPECT_FALSE(encode_settings(cmd::SetSpeakerCustomEq{}, nullptr, entry("A31X1")));

    EXPECT_EQ(encode_settings(cmd::SetGaming{true}, nullptr, e), one({0x01, 0x87}, {1}));
    EXPECT_EQ(encode_settings(cmd::ResetButtons{}, nullptr, e), one({0x04, 0x82}, {}));
    EXPECT_EQ(encode_settings(cmd::Raw{{0x01, 0x01}, {}}, nullptr, entry("A3961")), one({0x01, 0x01}, {}));
}

// These commands are not settings: they never yield frames, whether or not a state is given.
TEST(ControlCommands, AreNeverEncoded) {
    const DeviceState s = p30i_state();
    for (const Command& c : {Command{cmd::Connect{"AA:BB:CC:DD:EE:FF", std::nullopt, std::nullopt}},
                             Command{cmd::Disconnect{}}, Command{cmd::Refresh{}}, Command{cmd::Shutdown{}}}) {
        EXPECT_FALSE(encode_settings(c, &s, entry("A3959")));
        EXPECT_FALSE(encode_settings(c, nullptr, entry("A3959")));
    }
}

// ---- why a command is refused ------------------------------------------------------

struct ReasonCase {
    // with_state chooses between passing the built state and passing nullptr; reason is the exact
    // Refusal expected in the error.
    const char* label;
    const char* model;
    bool with_state;
    Command command;
    Refusal reason;
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class RefusalReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RefusalReason, NamesWhatIsMissing) {
    const auto& c = GetParam();
    const ModelInfo& e = entry(c.model);
    // The state matches the entry's kind: a speaker state, the six-slot layout for a P20i
    // identity, or the full P30i state otherwise. Its model is then set to the entry's own
    // identity.
    DeviceState s = e.family == Family::Speaker ? speaker_state(e)
                    : identity(e) == Model::p20i() ? p20i_layout_state(identity(e))
                                                   : p30i_state();
    s.model = identity(e);
    const auto frames = encode_settings(c.command, c.with_state ? &s : nullptr, e);
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error(), c.reason);
}

// A control command gives NotASetting even on a read-only model or a speaker, so that check takes
// precedence over the support and family checks.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalReason,
    ::testing::Values(
        ReasonCase{"UnknownPreset", "A3959", true, cmd::SetPreset{99}, Refusal::UnknownPreset},
        ReasonCase{"UnknownSpeakerPreset", "A31X1", true, cmd::SetSpeakerPreset{4}, Refusal::UnknownPreset},
        ReasonCase{"ReadOnlyModel", "A3953", true, cmd::SetGaming{true}, Refusal::ReadOnlyModel},
        ReasonCase{"CatalogueOnlyModel", "A3961", true, cmd::SetPreset{2}, Refusal::ReadOnlyModel},
        ReasonCase{"NoNoiseBlock", "A3949", true, cmd::SetAmbient{Ambient::Normal}, Refusal::NoNoiseBlock},
        ReasonCase{"NoTriplePress", "A3949", true, cmd::SetButton{Side::Left, Press::Triple, 1, true},
                   Refusal::NoButtonSlot},
        ReasonCase{"SpeakerSettingOnEarbuds", "A3959", true, cmd::SetSpeakerCustomEq{}, Refusal::SpeakerOnly},
        ReasonCase{"EarbudSettingOnSpeaker", "A31X1", true, cmd::SetGaming{true}, Refusal::NotForThisSpeaker},
        ReasonCase{"OtherSpeakerProtocol", "A3116", true, cmd::SetPreset{1}, Refusal::NotForThisSpeaker},
        ReasonCase{"NoStateYet", "A3959", false, cmd::SetMultiScene{Scene::Indoor}, Refusal::NoState},
        ReasonCase{"SpeakerSettingWithoutState", "A31X1", false, cmd::SetSpeakerPreset{1}, Refusal::NoState},
        ReasonCase{"ControlCommand", "A3959", true, Command{cmd::Refresh{}}, Refusal::NotASetting},
        ReasonCase{"ControlCommandOnReadOnlyModel", "A3961", true, Command{cmd::Disconnect{}}, Refusal::NotASetting},
        ReasonCase{"ControlCommandOnSpeaker", "A31X1", true, Command{cmd::Shutdown{}}, Refusal::NotASetting},
        ReasonCase{"NoGamingOnAnA20i", "A3948", true, cmd::SetGaming{true}, Refusal::NotOnModel},
        ReasonCase{"NoManualCurveOnAP20i", "A3949", true, cmd::SetCustomEq{}, Refusal::NotOnModel},
        ReasonCase{"NoSurroundOnAP2Mini", "A3944", true, cmd::SetSurround{true}, Refusal::NotOnModel},
        ReasonCase{"NoButtonsOnASpeaker", "A31X1", true, cmd::ResetButtons{}, Refusal::NotForThisSpeaker}),
    [](const auto& info) { return std::string(info.param.label); });

// The nine reasons are listed by hand, and the set must end with nine entries, so any two reasons
// sharing a text fail the test.
TEST(RefusalReason, EveryReasonHasItsOwnText) {
    std::set<std::string_view> texts;
    for (Refusal r : {Refusal::NotASetting, Refusal::NoState, Refusal::ReadOnlyModel, Refusal::SpeakerOnly,
                      Refusal::NotForThisSpeaker, Refusal::UnknownPreset, Refusal::NoNoiseBlock,
                      Refusal::NoButtonSlot, Refusal::NotOnModel}) {
        EXPECT_FALSE(refusal_text(r).empty());
        texts.insert(refusal_text(r));
    }
    EXPECT_EQ(texts.size(), 9u);
}

// What the user reads: a setting the model lacks names the model and the
// setting; the other reasons keep their own words.
TEST(RefusalReason, TheUsersTextNamesTheModelAndTheSettingItLacks) {
    struct Case {
        Refusal reason;
        Command command;
        const char* model;
        const char* text;
    };
    // NoNoiseBlock names the P20i, which has no block, but A3959 gets the generic text because its
    // block has simply not arrived. Likewise, NotForThisSpeaker names the setting only for A31X1,
    // and A3116 gets the generic text.
    const Case cases[] = {
        {Refusal::NotOnModel, cmd::SetGaming{true}, "A3948", "у A20i нет игрового режима"},
        {Refusal::NotOnModel, cmd::SetCustomEq{}, "A3949", "у P20i нет ручного эквалайзера"},
        {Refusal::NotOnModel, cmd::SetAmbientCycle{3}, "A3944", "у P2 Mini нет цикла кнопки шумоподавления"},
        {Refusal::NoNoiseBlock, cmd::SetAmbient{Ambient::Normal}, "A3949", "у P20i нет шумоподавления"},
        {Refusal::NoButtonSlot, cmd::SetButton{Side::Right, Press::Triple, 1, true}, "A3949",
         "у P20i нет жеста «П · 3 нажатия»"},
        {Refusal::NotForThisSpeaker, cmd::SetTouchTone{true}, "A31X1", "у Select 4 Go нет звукового отклика"},
        // A block that did not come, a speaker that takes nothing, and the rest: the reason's own words.
        {Refusal::NoNoiseBlock, cmd::SetAmbient{Ambient::Normal}, "A3959", "у модели нет шумоподавления"},
        {Refusal::NotForThisSpeaker, cmd::SetPreset{1}, "A3116", "колонка не принимает эту настройку"},
        {Refusal::ReadOnlyModel, cmd::SetGaming{true}, "A3953", "модель без поддержки настроек"},
        {Refusal::SpeakerOnly, cmd::SetSpeakerPreset{1}, "A3959", "настройка только для колонки"},
        {Refusal::UnknownPreset, cmd::SetPreset{99}, "A3959", "неизвестный пресет"},
    };
    for (const Case& c : cases) {
        // The three-argument refusal_text receives the command and the model identity, which is
        // what lets it name both.
        EXPECT_EQ(refusal_text(c.reason, c.command, identity(entry(c.model))), c.text) << c.model;
    }
}

// ---- one setting after another ------------------------------------------------------

// A setting sent is carried into the state the next one is encoded from (the
// worker does so until the device reports again): the noise block goes out
// whole, so the second setting keeps the first.
struct CarryCase {
    // first is encoded and carried into the state; second_frames is what second must then encode
    // to from that updated state.
    const char* name;
    Command first;
    Command second;
    Frames second_frames;
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class Carried : public ::testing::TestWithParam<CarryCase> {};

TEST_P(Carried, TheNextSettingKeepsTheOneBefore) {
    const CarryCase& c = GetParam();
    DeviceState s = p30i_state();  // transparency, adaptive 2, manual 3, wind detected, sensitivity 7, indoor
    ASSERT_TRUE(encode_settings(c.first, &s, entry("A3959")));
    // resolved_setting turns a relative command such as NextAmbient into the absolute setting it
    // means against this state, and carry_setting writes that into s. The first command's frames
    // are only checked to exist.
    carry_setting(s, resolved_setting(c.first, s));
    EXPECT_EQ(encode_settings(c.second, &s, entry("A3959")), c.second_frames);
}

// With no cycle reported, two steps from transparency pass through normal to noise cancelling,
// which gives 00. SceneThenMode keeps transport (00) in the last byte while the mode byte becomes
// 02.
INSTANTIATE_TEST_SUITE_P(
    Noise, Carried,
    ::testing::Values(
        CarryCase{"NormalThenWind", cmd::SetAmbient{Ambient::Normal}, cmd::SetWindSuppression{true},
                  one({0x06, 0x81}, {0x02, 0x32, 0x02, 0x01, 0x03, 0x07, 0x02})},
        CarryCase{"NoiseCancelingThenManualStrength", cmd::SetAmbient{Ambient::NoiseCanceling}, cmd::SetManualAnc{2},
                  one({0x06, 0x81}, {0x00, 0x22, 0x00, 0x01, 0x02, 0x07, 0x02})},
        CarryCase{"TwoStepsOfTheCycle", cmd::NextAmbient{}, cmd::NextAmbient{},
                  one({0x06, 0x81}, {0x00, 0x32, 0x00, 0x01, 0x02, 0x07, 0x02})},
        CarryCase{"SceneThenMode", cmd::SetMultiScene{Scene::Transport}, cmd::SetAncMode{AncMode::MultiScene},
                  one({0x06, 0x81}, {0x01, 0x32, 0x01, 0x02, 0x02, 0x07, 0x00})}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the device has the last word, nothing is carried: a reset's defaults
// are the device's, a raw frame's meaning is unknown.
TEST(Carried, ResetAndRawChangeNothingAndAStepResolvesAgainstTheState) {
    const DeviceState before = p30i_state();
    for (const Command& c : {Command{cmd::ResetButtons{}}, Command{cmd::Raw{{0x06, 0x81}, {0x02}}}}) {
        DeviceState s = before;
        carry_setting(s, c);
        EXPECT_EQ(s, before) << debug_text(c);
    }
    // p30i_state reports no ambient cycle, so the step from transparency uses all three modes and
    // resolves to normal. A command that is already absolute comes back unchanged.
    EXPECT_EQ(resolved_setting(cmd::NextAmbient{}, before), Command{cmd::SetAmbient{Ambient::Normal}});
    EXPECT_EQ(resolved_setting(cmd::SetGaming{true}, before), Command{cmd::SetGaming{true}});
}

// What each model takes, written out by hand. The state below offers every
// block (a P30i's), so the encoder may refuse a command only because the
// model lacks what it changes.
bool takes(const Command& c, const ModelInfo& e) {
    // Raw is accepted on every model whatever its family or support level, so it is checked before
    // anything else.
    if (std::holds_alternative<cmd::Raw>(c)) return true;
    if (e.family == Family::Speaker) {
        // Speakers take only the two preset commands and the speaker curve, and only with the
        // A31X1 protocol; both preset indexes must be below 4.
        const bool a31x1 = e.protocol.kind == ProtocolKind::SpeakerA31X1;
        if (auto* p = std::get_if<cmd::SetPreset>(&c)) return a31x1 && p->id < 4;
        if (auto* p = std::get_if<cmd::SetSpeakerPreset>(&c)) return a31x1 && p->index < 4;
        if (std::holds_alternative<cmd::SetSpeakerCustomEq>(c)) return a31x1;
        return false;
    }
    // Partial and catalogue-only earbuds take nothing but Raw, which has already returned true
    // above.
    if (e.support == Support::Partial || e.support == Support::Catalog) return false;
    if (std::holds_alternative<cmd::SetSpeakerPreset>(c) || std::holds_alternative<cmd::SetSpeakerCustomEq>(c)) {
        return false;
    }
    // Only the P30i has the manual curve, noise control, the button cycle and the further modes.
    const bool p30i = e.id == "A3959";
    if (std::holds_alternative<cmd::SetCustomEq>(c) || std::holds_alternative<cmd::SetAmbient>(c) ||
        std::holds_alternative<cmd::SetAncMode>(c) || std::holds_alternative<cmd::SetManualAnc>(c) ||
        std::holds_alternative<cmd::SetAdaptiveAnc>(c) || std::holds_alternative<cmd::SetWindSuppression>(c) ||
        std::holds_alternative<cmd::SetSensitivity>(c) || std::holds_alternative<cmd::SetMultiScene>(c) ||
        std::holds_alternative<cmd::NextAmbient>(c) || std::holds_alternative<cmd::SetAmbientCycle>(c) ||
        std::holds_alternative<cmd::SetSurround>(c) || std::holds_alternative<cmd::SetAutoPowerOff>(c) ||
        std::holds_alternative<cmd::SetLowBatteryPrompt>(c) || std::holds_alternative<cmd::SetDualConnections>(c)) {
        return p30i;
    }
    // The A20i and the P2 Mini speak the P20i's layout without its gaming mode.
    if (std::holds_alternative<cmd::SetGaming>(c)) return e.id != "A3948" && e.id != "A3944";
    // What remains (presets, touch tone, buttons and reset) is taken by every fully supported
    // earbud, so SetPreset{5} must encode on all of them.
    return true;
}

TEST(ModelTakes, EncoderRefusesWhatTheModelLacksWhateverTheStateHolds) {
    const std::vector<Command> commands = {
        cmd::SetPreset{1}, cmd::SetPreset{3}, cmd::SetPreset{5}, cmd::SetSpeakerPreset{0}, cmd::SetSpeakerPreset{7},
        cmd::SetSpeakerCustomEq{{10, 0, -10}}, cmd::SetCustomEq{}, cmd::SetGaming{true}, cmd::SetTouchTone{false},
        cmd::SetButton{Side::Left, Press::Single, 2, true}, cmd::ResetButtons{}, cmd::SetAmbient{Ambient::Normal},
        cmd::SetAncMode{AncMode::Adaptive}, cmd::SetManualAnc{3}, cmd::SetAdaptiveAnc{3},
        cmd::SetWindSuppression{false}, cmd::SetSensitivity{4}, cmd::SetMultiScene{Scene::Indoor},
        cmd::SetAmbientCycle{7}, cmd::SetSurround{false}, cmd::SetAutoPowerOff{true, 1},
        cmd::SetLowBatteryPrompt{true}, cmd::SetDualConnections{false}, cmd::Raw{{0x01, 0x87}, {0x01}},
        cmd::NextAmbient{}};
    // Each catalogue entry gets the P30i state under its own identity, so the state never lacks a
    // block and any refusal must come from the model. SetPreset 5 and SetSpeakerPreset 7 probe the
    // speaker bound of 4.
    for (const ModelInfo& e : entries()) {
        DeviceState s = p30i_state();
        s.model = identity(e);
        for (const Command& c : commands) {
            const bool encoded = encode_settings(c, &s, e).has_value();
            EXPECT_EQ(encoded, takes(c, e)) << e.id << " " << debug_text(c);
        }
    }
}

}  // namespace
}  // namespace hushlink::protocol
