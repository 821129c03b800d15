// The emulated device's state packets, read back by the real state parser.

#include <gtest/gtest.h>

#include "protocol/catalogue.hpp"
#include "protocol/state.hpp"
#include "emulator/state_builder.hpp"

namespace hushlink::emulator {
namespace {

using protocol::DeviceState;
using protocol::Model;

// find_by_id is dereferenced without a check, so each id used with this helper must be in the
// catalogue.
Model by_id(std::string_view id) { return protocol::identity(*protocol::find_by_id(id)); }

struct ModelCase {
    const char* id;
    // When false, detect_model must fail on the sample packet rather than merely give another
    // model.
    bool detectable;  // the layout carries a serial the model can be recognised by
};

class SampleStates : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SampleStates, ParseBackToTheSameState) {
    const Model model = by_id(GetParam().id);
    const DeviceState sample = sample_state(model);
    // The sample's raw bytes must be exactly what the builder writes for that state. Otherwise the
    // parse below would check a packet the emulator never sends.
    ASSERT_EQ(sample.raw, build_state_payload(sample));
    const auto parsed = protocol::parse_state(model, sample.raw);
    ASSERT_TRUE(parsed) << parsed.error().full_text();
    // The comparison covers the whole DeviceState, raw included. Every field the parser reads back
    // must therefore match what the sample set.
    EXPECT_EQ(*parsed, sample);
}

TEST_P(SampleStates, AreRecognisedFromThePacketWhenTheLayoutHasASerial) {
    const Model model = by_id(GetParam().id);
    const auto payload = sample_state(model).raw;
    const auto detected = protocol::detect_model(payload, payload.size() + 10);
    // A3951 and A3035 are listed as undetectable. For those, any detected model, even a wrong one,
    // fails the test.
    if (GetParam().detectable) {
        ASSERT_TRUE(detected) << detected.error().full_text();
        EXPECT_EQ(protocol::info(*detected).id, GetParam().id);
    } else {
        EXPECT_FALSE(detected);
    }
}

// Each instance is named after its model id, so a failure names the model.
INSTANTIATE_TEST_SUITE_P(Models, SampleStates,
                         ::testing::Values(ModelCase{"A3949", true}, ModelCase{"A3959", true},
                                           ModelCase{"A3948", true}, ModelCase{"A3944", true},
                                           ModelCase{"A3953", true}, ModelCase{"A3951", false},
                                           ModelCase{"A31X1", true}, ModelCase{"A3116", true},
                                           ModelCase{"A3035", false}, ModelCase{"D1301", true}),
                         [](const auto& info) { return std::string(info.param.id); });

// Variations the samples do not show: one earbud, disabled gestures, absent
// blocks, the speaker's custom curve.
TEST(StateBuilder, RoundTripsTheLessCommonFields) {
    std::vector<DeviceState> states;

    DeviceState p20i = sample_state(Model::p20i());
    p20i.tws_both = false;
    p20i.host_left = true;
    p20i.battery1 = 100;
    p20i.battery2.reset();
    p20i.firmware2.reset();
    p20i.eq_bands.reset();
    // The custom preset goes with no band values, exercising the case where the eq block is
    // absent.
    p20i.eq_preset = protocol::kCustomPresetId;
    p20i.gaming = true;
    // One earbud: the high nibble is the action; (Left, Single) disabled.
    p20i.buttons[0] = {Side::Left, Press::Single, 15, 0x6, 0x3};
    p20i.buttons[1] = {Side::Right, Press::Single, 3, 0x6, 0x3};
    states.push_back(p20i);

    DeviceState p30i = sample_state(Model::p30i());
    p30i.noise.reset();
    p30i.auto_power_off = protocol::AutoPowerOff{false, 3};
    p30i.surround = true;
    p30i.dual_connections = true;
    p30i.tws_both = false;
    p30i.buttons[7] = {Side::Right, Press::Long, 3, 0xF, 0x3};
    states.push_back(p30i);

    // The speaker is taken by catalogue id because it has no named Model constructor like p20i().
    DeviceState speaker = sample_state(by_id("A31X1"));
    speaker.eq_preset = protocol::kSpeakerCustomPreset;
    // The brace list fills the first three of ten bands; the remaining seven are zero.
    speaker.eq_bands = std::array<std::int16_t, 10>{60, -30, 0};
    speaker.battery1.reset();
    states.push_back(speaker);

    for (auto& s : states) {
        // raw is rebuilt after the edits, because the sample's old bytes would no longer match the
        // changed fields and the whole-state comparison would fail.
        s.raw = build_state_payload(s);
        const auto parsed = protocol::parse_state(s.model, s.raw);
        ASSERT_TRUE(parsed) << parsed.error().full_text();
        EXPECT_EQ(*parsed, s) << protocol::info(s.model).id;
    }
}

TEST(StateBuilder, WritesTheP20iFieldsAtTheirOffsets) {
    DeviceState s = sample_state(Model::p20i());
    const auto p = build_state_payload(s);
    // The P20i packet is 73 bytes long. The index checks below all lie inside it, the last being
    // 72.
    ASSERT_EQ(p.size(), 73u);
    EXPECT_EQ(p[1], 1);     // both earbuds
    EXPECT_EQ(p[2], 4);     // 80 % in steps of 20
    EXPECT_EQ(p[3], 3);     // 60 %
    EXPECT_EQ(p[5], 1);     // second earbud charging
    EXPECT_EQ(std::string(p.begin() + 16, p.begin() + 20), "3949");
    EXPECT_EQ(p[55 + 8], 0);  // (Left, Long) switched off
    EXPECT_EQ(p[72], 1);      // touch tone
}

}  // namespace
}  // namespace hushlink::emulator
