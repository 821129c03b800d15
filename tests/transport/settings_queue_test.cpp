// The worker's queue of settings and the backlog producers ask for room.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/settings_queue.hpp"

namespace hushlink::transport {
namespace {

// Pops until pop() comes back empty, so the queue ends empty, and renders each command with
// debug_text in the order the queue gives them out.
std::vector<std::string> drained(SettingsQueue& queue) {
    std::vector<std::string> out;
    while (auto c = queue.pop()) out.push_back(debug_text(*c));
    return out;
}

// One merging case: given is pushed in order, sent is the debug text expected on draining, and
// name becomes the instantiated test's suffix.
struct QueueCase {
    const char* name;
    std::vector<Command> given;
    std::vector<std::string> sent;
};

class Merging : public ::testing::TestWithParam<QueueCase> {};

TEST_P(Merging, KeepsTheNewestOfEachKindInTheOrderLastGiven) {
    SettingsQueue queue;
    std::size_t replaced = 0;
    // A push that returns a value counts as one replacement of a command already queued.
    for (const Command& c : GetParam().given) replaced += queue.push(c).has_value();
    // Every merge removes one command, so given minus sent counts the replacements: "interleaved"
    // pushes 4 and sends 3, so exactly one push (SetPreset{4} over SetPreset{1}) replaced
    // something.
    EXPECT_EQ(replaced, GetParam().given.size() - GetParam().sent.size());
    EXPECT_EQ(drained(queue), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Merging,
    ::testing::Values(
        QueueCase{"same_kind", {cmd::SetPreset{1}, cmd::SetPreset{2}, cmd::SetPreset{3}}, {"SetPreset(3)"}},
        // The custom equalizer given after a preset, then a preset again: the preset must end up last.
        QueueCase{"interleaved",
                  {cmd::SetPreset{1}, cmd::SetCustomEq{}, cmd::SetGaming{true}, cmd::SetPreset{4}},
                  {"SetCustomEq([0, 0, 0, 0, 0, 0, 0, 0])", "SetGaming(true)", "SetPreset(4)"}},
        QueueCase{"buttons_per_slot",
                  {cmd::SetButton{Side::Left, Press::Double, 1, true}, cmd::SetButton{Side::Right, Press::Double, 2, true},
                   cmd::SetButton{Side::Left, Press::Double, 3, true}},
                  {"SetButton { side: Right, press: Double, action: 2, enabled: true }",
                   "SetButton { side: Left, press: Double, action: 3, enabled: true }"}},
        QueueCase{"raw_never_merged",
                  {cmd::Raw{{0x01, 0x87}, {1}}, cmd::Raw{{0x01, 0x87}, {0}}},
                  {"Raw { command: [1, 135], body: [1] }", "Raw { command: [1, 135], body: [0] }"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ABacklog, AdmitsMergedSettingsUpToItsLimitAllOrNothingAndSettlesThem) {
    // A backlog of three places: the admits below fill them with the preset kind, SetGaming and
    // one Raw.
    SettingsBacklog backlog(3);
    const std::vector<Command> presets(1000, cmd::SetPreset{2});
    EXPECT_TRUE(backlog.admit(presets)) << "one kind, however often, takes one place";
    EXPECT_TRUE(backlog.admit(std::vector<Command>{cmd::SetGaming{true}}));
    // Two more places asked for, one left: nothing is counted.
    EXPECT_FALSE(backlog.admit(std::vector<Command>{cmd::SetTouchTone{true}, cmd::Raw{{1, 2}, {}}}));
    EXPECT_EQ(backlog.waiting(), 2u);
    EXPECT_TRUE(backlog.admit(std::vector<Command>{cmd::Raw{{1, 2}, {}}}));
    // Each Raw needs its own place, and all three are taken.
    EXPECT_FALSE(backlog.admit(std::vector<Command>{cmd::Raw{{1, 2}, {}}}));
    EXPECT_TRUE(backlog.admit(std::vector<Command>{cmd::SetPreset{3}, cmd::Refresh{}})) << "a waiting kind";

    // One settle for each preset handed over: the 1000 of the first admit and the SetPreset{3}
    // admitted with Refresh; afterwards neither the preset nor the gaming place waits, leaving the
    // Raw.
    for (int i = 0; i < 1001; ++i) backlog.settle(cmd::SetPreset{0});
    backlog.settle(cmd::SetGaming{false});
    backlog.settle(cmd::SetTouchTone{false});  // never admitted: settles nothing
    EXPECT_EQ(backlog.waiting(), 1u);
    backlog.settle(cmd::Raw{{9, 9}, {}});
    // A second settle with no Raw waiting still leaves the count at zero.
    backlog.settle(cmd::Raw{{9, 9}, {}});
    EXPECT_EQ(backlog.waiting(), 0u);
}

}  // namespace
}  // namespace hushlink::transport
