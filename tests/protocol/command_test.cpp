/*
 * Checks that debug_text renders each Command variant as a short readable string. One-value
 * variants print as Name(value), multi-field ones as Name { field: value, ... }, empty ones as the
 * bare name, and byte lists as decimal numbers in square brackets. Each DebugCase pairs a command
 * with its exact expected text, and the parameterised suite runs one check per pair.
 */
#include "protocol/command.hpp"

#include <gtest/gtest.h>

namespace hushlink {
namespace {

// One table row: the command to render and the exact string debug_text must return for it.
struct DebugCase {
    Command command;
    const char* text;
};

class CommandDebugText : public ::testing::TestWithParam<DebugCase> {};

TEST_P(CommandDebugText, ReadsAsExpected) { EXPECT_EQ(debug_text(GetParam().command), GetParam().text); }

// The rows cover the edge values of each printed field: both booleans, negative curve values, the
// largest 16-bit preset id 65535, a sensitivity of 255, and a Raw command with and without a body.
// Raw's bytes print in decimal, so 0x87 appears as 135.
INSTANTIATE_TEST_SUITE_P(
    Variants, CommandDebugText,
    ::testing::Values(
        DebugCase{cmd::SetGaming{true}, "SetGaming(true)"},
        DebugCase{cmd::SetTouchTone{false}, "SetTouchTone(false)"},
        DebugCase{cmd::SetCustomEq{{0, 15, -20, 0, 0, 0, 0, 0}}, "SetCustomEq([0, 15, -20, 0, 0, 0, 0, 0])"},
        DebugCase{cmd::SetSpeakerCustomEq{{60, 0, -60}}, "SetSpeakerCustomEq([60, 0, -60])"},
        DebugCase{cmd::SetButton{Side::Left, Press::Double, 3, true},
                  "SetButton { side: Left, press: Double, action: 3, enabled: true }"},
        DebugCase{cmd::SetButton{Side::Right, Press::Long, 15, false},
                  "SetButton { side: Right, press: Long, action: 15, enabled: false }"},
        DebugCase{cmd::SetAutoPowerOff{true, 1}, "SetAutoPowerOff { enabled: true, index: 1 }"},
        DebugCase{cmd::Raw{{0x01, 0x87}, {}}, "Raw { command: [1, 135], body: [] }"},
        DebugCase{cmd::Raw{{0x01, 0x87}, {0x0A, 0xFF}}, "Raw { command: [1, 135], body: [10, 255] }"},
        DebugCase{cmd::SetAmbient{Ambient::Transparency}, "SetAmbient(Transparency)"},
        DebugCase{cmd::SetAncMode{AncMode::MultiScene}, "SetAncMode(MultiScene)"},
        DebugCase{cmd::SetMultiScene{Scene::Outdoor}, "SetMultiScene(Outdoor)"},
        DebugCase{cmd::ResetButtons{}, "ResetButtons"},
        DebugCase{cmd::Disconnect{}, "Disconnect"},
        DebugCase{cmd::Shutdown{}, "Shutdown"},
        DebugCase{cmd::SetPreset{65535}, "SetPreset(65535)"},
        DebugCase{cmd::SetSpeakerPreset{3}, "SetSpeakerPreset(3)"},
        DebugCase{cmd::SetSensitivity{255}, "SetSensitivity(255)"},
        DebugCase{cmd::SetAmbientCycle{7}, "SetAmbientCycle(7)"}));

}  // namespace
}  // namespace hushlink
