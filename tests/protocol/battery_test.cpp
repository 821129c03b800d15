// Which batteries a model reports, and the lowest level among them.

#include "protocol/battery.hpp"

#include <gtest/gtest.h>

namespace hushlink::protocol {
namespace {

Model by_id(std::string_view id) { return identity(*find_by_id(id)); }

struct BatteryCase {
    const char* name;
    Model model;
    std::optional<std::uint8_t> b1, b2;
    bool c1, c2;
    std::vector<Battery> expected;
    std::optional<std::uint8_t> lowest;
    bool charging;
};

// Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class Batteries : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(Batteries, FollowTheModelsLayout) {
    const BatteryCase& c = GetParam();
    // Starts from a default state and sets only model, levels and charging flags, so batteries()
    // sees nothing else.
    DeviceState s;
    s.model = c.model;
    s.battery1 = c.b1;
    s.battery2 = c.b2;
    s.charging1 = c.c1;
    s.charging2 = c.c2;
    // batteries() lists parts even when their level is unknown. lowest_level skips unknown levels
    // ("one bud reports" gives 60), and with none known it is empty.
    EXPECT_EQ(batteries(s), c.expected);
    EXPECT_EQ(lowest_level(s), c.lowest);
    EXPECT_EQ(any_charging(s), c.charging);
}

using P = BatteryPart;
// Each case gives name, model, the two levels and charging flags, the expected part list, the
// lowest level and whether any part charges.
INSTANTIATE_TEST_SUITE_P(
    Models, Batteries,
    ::testing::Values(
        BatteryCase{"earbuds", Model::p30i(), 80, 35, false, true, {{P::Left, 80, false}, {P::Right, 35, true}}, 35,
                    true},
        BatteryCase{"one bud reports", Model::p20i(), std::nullopt, 60, false, false,
                    {{P::Left, std::nullopt, false}, {P::Right, 60, false}}, 60, false},
        BatteryCase{"nothing known", Model::a20i(), std::nullopt, std::nullopt, false, false,
                    {{P::Left, std::nullopt, false}, {P::Right, std::nullopt, false}}, std::nullopt, false},
        // The second byte of a speaker or headset is no battery, whatever it holds.
        BatteryCase{"speaker", by_id("A31X1"), 90, 10, true, false, {{P::Main, 90, true}}, 90, true},
        BatteryCase{"headset, single level", by_id("A3035"), 40, 5, false, false, {{P::Main, 40, false}}, 40, false},
        BatteryCase{"generic earbuds", by_id("A3330"), 20, 30, false, false, {{P::Left, 20, false}, {P::Right, 30, false}},
                    20, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            // Test names may hold only letters, digits and underscores. For example, "headset,
            // single level" becomes "headset__single_level".
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

}  // namespace
}  // namespace hushlink::protocol
