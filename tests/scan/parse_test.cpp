// Device lines of bluetoothctl, recognition and the order of a device list.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/catalogue.hpp"
#include "scan/scanner.hpp"

namespace hushlink::scan {
namespace {

using protocol::Model;

// Turns a catalogue id from a test row into the Model that parse_device_line is expected to
// report, so the table can name models by id.
std::optional<Model> by_id(std::string_view id) {
    const auto* entry = protocol::find_by_id(id);
    EXPECT_NE(entry, nullptr) << id;
    return protocol::identity(*entry);
}

// One table row: the raw line, the address expected in upper case (none when the line must be
// rejected), the name expected with escapes removed and outer blanks trimmed, and the catalogue id
// the name should be recognised as, or none.
struct LineCase {
    std::string label;
    std::string line;
    std::optional<std::string> mac;  // none: not a device line
    std::string name;
    std::optional<std::string_view> model_id;
};

// Shows only the label when gtest prints a failing parameter, instead of the raw bytes with their
// escapes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class DeviceLine : public ::testing::TestWithParam<LineCase> {};

// Each line is parsed as if from both the unpaired and the paired listing. The flag must only be
// copied into the result, a line never sets connected, and every other field must come out the
// same either way.
TEST_P(DeviceLine, ParsesAsRecorded) {
    const auto& c = GetParam();
    for (bool paired : {false, true}) {
        const auto got = parse_device_line(c.line, paired);
        if (!c.mac) {
            // The streamed text is evaluated only when the expectation fails, that is when got
            // holds a value, so the dereference shows what was wrongly accepted.
            EXPECT_FALSE(got.has_value()) << got->mac << " / " << got->name;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->mac, *c.mac);
        EXPECT_EQ(got->name, c.name);
        // A row without an id expects no model at all; a name with only the brand word in it gives
        // none.
        EXPECT_EQ(got->model, c.model_id ? by_id(*c.model_id) : std::nullopt);
        EXPECT_EQ(got->paired, paired);
        EXPECT_FALSE(got->connected);
    }
}

// Colour escapes around the event tag and before the prompt, as in interactive output. The parser
// must strip them before it can see the tag, and it must also skip the prompt with its trailing
// blank.
const std::string kGreenNew = "[\x1b[0;92mNEW\x1b[0m]";
const std::string kYellowChg = "\x1b[0;93m[CHG]\x1b[0m";
const std::string kPrompt = "\x1b[0;94m[bluetooth]\x1b[0m# ";

// Rows cover accepted shapes, renames, property changes that name nothing, and malformed
// addresses. An address needs exactly six groups of two hex digits. Device must open the line once
// escapes, a prompt, a NEW or CHG tag and blanks are skipped. Each label becomes the test name, so
// labels must be unique.
INSTANTIATE_TEST_SUITE_P(
    Scan, DeviceLine,
    ::testing::Values(
        // Accepted shapes.
        LineCase{"NewWithColours", kGreenNew + " Device aa:bb:cc:dd:ee:ff soundcore Liberty 4 NC",
                 "AA:BB:CC:DD:EE:FF", "soundcore Liberty 4 NC", "A3947"},
        LineCase{"ChgWithColours", kYellowChg + " Device 12:34:56:78:9a:BC P30i by Anker", "12:34:56:78:9A:BC",
                 "P30i by Anker", "A3959"},
        LineCase{"AfterPrompt", kPrompt + "[NEW] Device 00:11:22:33:44:55 Soundcore Life P2 Mini",
                 "00:11:22:33:44:55", "Soundcore Life P2 Mini", "A3944"},
        LineCase{"PlainListing", "Device AA:BB:CC:DD:EE:01 soundcore R50i", "AA:BB:CC:DD:EE:01",
                 "soundcore R50i", "A3949"},
        // Both P20i (alias R50i) and P30i (alias R50i NC) match; equal name
        // lengths, so the later entry wins.
        LineCase{"EqualLengthLaterWins", "Device AA:BB:CC:DD:EE:02 soundcore R50i NC", "AA:BB:CC:DD:EE:02",
                 "soundcore R50i NC", "A3959"},
        LineCase{"LeadingBlanksAndCyrillic", " \t Device aa:bb:cc:dd:ee:03   Наушники SOUNDCORE  \t",
                 "AA:BB:CC:DD:EE:03", "Наушники SOUNDCORE", std::nullopt},
        LineCase{"CyrillicUpperCaseId", "Device AA:BB:CC:DD:EE:04 НАУШНИКИ A3959", "AA:BB:CC:DD:EE:04",
                 "НАУШНИКИ A3959", "A3959"},
        LineCase{"EscapeInsideName", "[CHG] Device AA:BB:CC:DD:EE:05 sound\x1b[1mcore\x1b[0m Space A40",
                 "AA:BB:CC:DD:EE:05", "soundcore Space A40", "A3936"},
        LineCase{"EscapeTakesWholeCharacter", "\x1b\xd0\x96[NEW] Device AA:BB:CC:DD:EE:06 x",
                 "AA:BB:CC:DD:EE:06", "x", std::nullopt},
        LineCase{"EscapeWithoutLetterEatsTheRest", "[NEW] Device AA:BB:CC:DD:EE:07 soundcore\x1b[0;1",
                 "AA:BB:CC:DD:EE:07", "soundcore", std::nullopt},
        LineCase{"TabBeforeAddress", "Device \tAA:BB:CC:DD:EE:08 name", "AA:BB:CC:DD:EE:08", "name",
                 std::nullopt},
        // A change of the name or alias renames the device; other text of a change line
        // that is no property stands as the name.
        LineCase{"AliasChange", kYellowChg + " Device AA:BB:CC:DD:EE:09 Alias: soundcore P30i  ",
                 "AA:BB:CC:DD:EE:09", "soundcore P30i", "A3959"},
        LineCase{"NameChange", "[CHG] Device AA:BB:CC:DD:EE:0A Name: Мои наушники: вторые", "AA:BB:CC:DD:EE:0A",
                 "Мои наушники: вторые", std::nullopt},
        LineCase{"ChangeWithoutProperty", "[CHG] Device AA:BB:CC:DD:EE:0B soundcore Liberty 4 NC",
                 "AA:BB:CC:DD:EE:0B", "soundcore Liberty 4 NC", "A3947"},
        // Other property changes never name a device.
        LineCase{"Connected", "[CHG] Device AA:BB:CC:DD:EE:FF Connected: yes", std::nullopt, "", {}},
        LineCase{"Paired", kYellowChg + " Device AA:BB:CC:DD:EE:FF Paired: no", std::nullopt, "", {}},
        LineCase{"Trusted", "[CHG] Device AA:BB:CC:DD:EE:FF Trusted: yes", std::nullopt, "", {}},
        LineCase{"ServicesResolved", "[CHG] Device AA:BB:CC:DD:EE:FF ServicesResolved: yes", std::nullopt, "", {}},
        LineCase{"BatteryPercentage", "[CHG] Device AA:BB:CC:DD:EE:FF Battery Percentage: 0x5a (90)",
                 std::nullopt, "", {}},
        LineCase{"ServiceDataKey", "[CHG] Device AA:BB:CC:DD:EE:FF ServiceData Key: 0000fe2c-0000-1000",
                 std::nullopt, "", {}},
        LineCase{"AdvertisingFlagsWithoutValue", "[CHG] Device AA:BB:CC:DD:EE:FF AdvertisingFlags:", std::nullopt,
                 "", {}},
        LineCase{"EmptyAlias", "[CHG] Device AA:BB:CC:DD:EE:FF Alias: ", std::nullopt, "", {}},
        // Rejected.
        LineCase{"Rssi", kYellowChg + " Device AA:BB:CC:DD:EE:FF RSSI: -60", std::nullopt, "", {}},
        LineCase{"Class", "[CHG] Device AA:BB:CC:DD:EE:FF Class: 0x00240404", std::nullopt, "", {}},
        LineCase{"TxPower", "[CHG] Device AA:BB:CC:DD:EE:FF TxPower: 12", std::nullopt, "", {}},
        LineCase{"Uuids", "[CHG] Device AA:BB:CC:DD:EE:FF UUIDs: 0000110b-0000-1000-8000-00805f9b34fb",
                 std::nullopt, "", {}},
        LineCase{"ManufacturerData", "[CHG] Device AA:BB:CC:DD:EE:FF ManufacturerData Key: 0x027d", std::nullopt,
                 "", {}},
        LineCase{"NothingAfterAddress", "Device AA:BB:CC:DD:EE:FF", std::nullopt, "", {}},
        LineCase{"OnlyBlanksAfterAddress", "[NEW] Device AA:BB:CC:DD:EE:FF   ", std::nullopt, "", {}},
        LineCase{"Deleted", "[DEL] Device AA:BB:CC:DD:EE:FF soundcore P30i", std::nullopt, "", {}},
        LineCase{"Controller", "Controller 00:1A:7D:DA:71:13 host [default]", std::nullopt, "", {}},
        LineCase{"NewWithoutDevice", "[NEW] Transport /org/bluez/hci0/dev_AA/fd0", std::nullopt, "", {}},
        LineCase{"DeviceNotAtStart", "Found Device AA:BB:CC:DD:EE:FF soundcore", std::nullopt, "", {}},
        LineCase{"FiveGroups", "Device AA:BB:CC:DD:EE soundcore", std::nullopt, "", {}},
        LineCase{"SevenGroups", "Device AA:BB:CC:DD:EE:FF:00 soundcore", std::nullopt, "", {}},
        LineCase{"NotHex", "Device AA:BB:CC:DD:EE:FG soundcore", std::nullopt, "", {}},
        LineCase{"GroupOfThree", "Device AAA:BB:CC:DD:EE:F soundcore", std::nullopt, "", {}},
        LineCase{"EmptyGroup", "Device AA::BB:CC:DD:EE soundcore", std::nullopt, "", {}},
        LineCase{"Empty", "", std::nullopt, "", {}}),
    [](const auto& info) { return info.param.label; });

// Builds a FoundDevice in its field order model, mac, name, paired, connected. The flags and the
// model default to absent, so each row states only what matters for it.
FoundDevice dev(std::string mac, std::string name, bool paired = false, bool connected = false,
                std::optional<Model> model = std::nullopt) {
    return FoundDevice{model, std::move(mac), std::move(name), paired, connected};
}

// A model alone is enough, whatever the name. Without one, the brand word must appear as one run
// in any letter case, also after Cyrillic text; a blank splitting it means no match.
TEST(Recognised, ByModelOrBrandWordInAnyCase) {
    EXPECT_TRUE(is_recognised(dev("A", "anything", false, false, Model::p30i())));
    EXPECT_TRUE(is_recognised(dev("A", "Мои SoUnDcOrE")));
    EXPECT_TRUE(is_recognised(dev("A", "SOUNDCORE")));
    EXPECT_FALSE(is_recognised(dev("A", "JBL Flip 5")));
    EXPECT_FALSE(is_recognised(dev("A", "sound core")));
}

// Reduces a sorted list to its addresses so the whole order compares as one vector.
std::vector<std::string> macs(const std::vector<FoundDevice>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.mac);
    return out;
}

TEST(SortDevices, ConnectedThenModelThenPairedThenName) {
    std::vector<FoundDevice> list = {
        dev("01", "Alpha", true, false, Model::p20i()),   // paired, not connected
        dev("02", "Zulu", false, true),                   // connected, no model
        dev("03", "Yankee", false, true, Model::p30i()),  // connected, model
        dev("04", "beta"),                                // nothing
        dev("05", "Alpha"),                               // nothing, sorts before beta
        dev("06", "Charlie", false, false, Model::a20i()),
        dev("07", "Delta", true),
    };
    sort_devices(list);
    // Trace: 03 and 02 are connected, and 03 comes first for its model. 01 and 06 have models, and
    // 01 comes first because it is paired. 07 is only paired. 05 and 04 have nothing and go by
    // name, Alpha before beta because case is ignored.
    EXPECT_EQ(macs(list), (std::vector<std::string>{"03", "02", "01", "06", "07", "05", "04"}));
}

TEST(SortDevices, NamesCompareLowerCasedByteWiseAndStably) {
    std::vector<FoundDevice> list = {
        dev("01", "soundcore X"),  // "soundcore x"
        dev("02", "Soundcore"),    // a prefix of the others: first
        dev("03", "Zed"),          // 'z' < 'я' (Cyrillic bytes are larger)
        dev("04", "Ягода"),
        dev("05", "ягода"),        // equal after lower-casing: input order kept
        dev("06", "SOUNDCORE X"),  // equal to 01 after lower-casing
        dev("07", "Ёж"),           // ё (U+0451) > я (U+044F)
    };
    sort_devices(list);
    // Trace: 02 is a prefix of 01 and 06, so it comes first. 01 and 06 tie and keep their input
    // order. 03 comes before every Cyrillic name. 04 and 05 tie as well, which shows that Cyrillic
    // capitals are lower-cased. 07 ends the list.
    EXPECT_EQ(macs(list), (std::vector<std::string>{"02", "01", "06", "03", "04", "05", "07"}));
}

}  // namespace
}  // namespace hushlink::scan
