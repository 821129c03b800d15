// The curves file: its lines, the names it takes, the lines it cannot read,
// and the file on the disk beside the configuration file.

#include "config/curves.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "config/config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace hushlink::config {
namespace {

using protocol::CurveKind;

// Eight bands stored in tenths: format writes 30 as 3.0 and -40 as -4.0, and the kind Earbud as
// earbuds.
const SavedCurve kFilms{"Фильмы", CurveKind::Earbud, {30, 20, 10, 0, -10, -20, -30, -40}};
// Three bands for a speaker; 15 tenths is written as 1.5.
const SavedCurve kEvening{"Вечер", CurveKind::Speaker, {-20, 0, 15}};

TEST(CurvesText, RoundTrip) {
    CurveBook book;
    ASSERT_TRUE(book.put(kFilms));
    ASSERT_TRUE(book.put(kEvening));
    // The header comes first, then one line per curve in the order put added them, each as
    // name=kind followed by the values to one decimal place.
    EXPECT_EQ(book.format(),
              "# hushlink: curves\n"
              "Фильмы=earbuds 3.0,2.0,1.0,0.0,-1.0,-2.0,-3.0,-4.0\n"
              "Вечер=speaker -2.0,0.0,1.5\n");
    // Parsing the formatted text gives equal curves, and formatting those again gives the same
    // bytes.
    const CurveBook again = CurveBook::parse(book.format());
    EXPECT_EQ(again.curves(), (std::vector<SavedCurve>{kFilms, kEvening}));
    // of_kind filters by kind, so only kEvening is left here.
    EXPECT_EQ(again.of_kind(CurveKind::Speaker), std::vector<SavedCurve>{kEvening});
    EXPECT_EQ(again.format(), book.format());
}

// Each line stands alone: one that cannot be read is not listed, and the
// lines around it are.
struct HostileLine {
    const char* name;
    std::string line;
};

class CurvesHostileLine : public testing::TestWithParam<HostileLine> {};

TEST_P(CurvesHostileLine, CostsOnlyThatLine) {
    // The good lines around the case use other spellings than format writes (whole numbers, spaces
    // for commas and a plus sign), and they still parse to kFilms and kEvening.
    const std::string text = "Фильмы=earbuds 3,2,1,0,-1,-2,-3,-4\n" + GetParam().line + "\nВечер=speaker -2 0 +1.5\n";
    const CurveBook book = CurveBook::parse(text);
    EXPECT_EQ(book.curves(), (std::vector<SavedCurve>{kFilms, kEvening}));
}

// The cases bound a line. It needs exactly eight values for earbuds and three for a speaker, and
// the values must be finite numbers within the kind's range: 13.5 is above the earbud range and
// -6.5 below the speaker one. The name must be valid UTF-8, at most 64 characters, with no control
// characters, and an = must follow it.
INSTANTIATE_TEST_SUITE_P(
    Lines, CurvesHostileLine,
    testing::Values(HostileLine{"TooFewBands", "Мало=earbuds 1,2,3"},
                    HostileLine{"TooManyBands", "Много=speaker 1,2,3,4"},
                    HostileLine{"AboveTheEarbudRange", "Громко=earbuds 13.5,0,0,0,0,0,0,0"},
                    HostileLine{"BelowTheSpeakerRange", "Тихо=speaker -6.5,0,0"},
                    HostileLine{"UnknownKind", "Новое=headphones 1,2,3,4,5,6,7,8,9,10"},
                    HostileLine{"NotANumber", "Буквы=earbuds 1,2,x,4,5,6,7,8"},
                    HostileLine{"Infinite", "Беск=speaker inf,0,0"},
                    HostileLine{"NaN", "Нечисло=speaker nan,0,0"},
                    HostileLine{"KindOnly", "Пусто=earbuds"},
                    HostileLine{"NoValue", "Ничего="},
                    HostileLine{"LongName", std::string(65, 'x') + "=speaker 0,0,0"},
                    HostileLine{"ControlCharacter", "a\x01b=speaker 0,0,0"},
                    HostileLine{"NotUtf8", "\xff\xfe=speaker 0,0,0"},
                    HostileLine{"Comment", "# Старое=speaker 0,0,0"},
                    HostileLine{"NoEquals", "просто строка"},
                    HostileLine{"Huge", "Огромное=earbuds 1e300,0,0,0,0,0,0,0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of a kind this code cannot read is not listed, yet format keeps it in its place; the
// erased curve loses its line and the added one goes last.
TEST(CurvesText, LinesThisVersionCannotReadAreKeptWhenRewritten) {
    CurveBook book = CurveBook::parse("Новое=headphones 1,2,3,4,5,6,7,8,9,10\nФильмы=earbuds 0,0,0,0,0,0,0,0\n");
    ASSERT_TRUE(book.put(kEvening));
    ASSERT_TRUE(book.erase("Фильмы"));
    EXPECT_EQ(book.format(), "# hushlink: curves\nНовое=headphones 1,2,3,4,5,6,7,8,9,10\nВечер=speaker -2.0,0.0,1.5\n");
}

TEST(CurveNames, TrimmedAndChecked) {
    // Blanks around a name are trimmed before the checks.
    EXPECT_EQ(curve_name("  Подкасты \t"), "Подкасты");
    EXPECT_FALSE(curve_name("a\xffb")) << "not UTF-8";
    std::string longest;
    for (int i = 0; i < 64; ++i) longest += "я";
    // The limit counts characters, not bytes: each я takes two bytes in UTF-8, so this name is 128
    // bytes and still passes.
    EXPECT_EQ(curve_name(longest), longest) << "64 characters, 128 bytes";

    struct Bad {
        std::string typed;
        const char* why;
    };
    // Each typed name must be refused with exactly this message. A tab counts as a control
    // character, an = is refused anywhere, and a # only at the start.
    const Bad bad[] = {
        {"   ", "имя кривой не может быть пустым"},
        {longest + "я", "имя кривой длиннее 64 знаков"},
        {"a\tb", "в имени кривой не должно быть управляющих символов"},
        {"a=b", "имя кривой не может содержать «=» и начинаться с «#»"},
        {"#1", "имя кривой не может содержать «=» и начинаться с «#»"},
    };
    for (const Bad& b : bad) {
        const auto name = curve_name(b.typed);
        ASSERT_FALSE(name) << b.typed;
        EXPECT_EQ(name.error().full_text(), b.why);
    }
}

TEST(CurveBookEdits, NamesAreUniqueAndAtMostAHundred) {
    CurveBook book;
    for (std::size_t i = 0; i < kMaxCurves; ++i) {
        // Fills the book with the distinct names c0 to c99, the hundred that the message below
        // reports.
        ASSERT_TRUE(book.put(SavedCurve{fmt::format("c{}", i), CurveKind::Speaker, {0, 0, 0}}));
    }
    const auto full = book.put(SavedCurve{"ещё одна", CurveKind::Speaker, {0, 0, 0}});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().full_text(), "сохранено уже 100 кривых: удалите ненужную, чтобы сохранить новую");
    // The same name replaces its curve in place, full or not.
    ASSERT_TRUE(book.put(SavedCurve{" c5 ", CurveKind::Speaker, {10, 10, 10}}));
    EXPECT_EQ(book.curves().size(), kMaxCurves);
    // The name is trimmed before matching, so " c5 " finds c5, and the curve keeps index 5.
    EXPECT_EQ(book.curves()[5], (SavedCurve{"c5", CurveKind::Speaker, {10, 10, 10}}));

    // A file with more lines lists the first hundred.
    std::string text;
    for (int i = 0; i < 120; ++i) text += fmt::format("n{}=speaker 0,0,0\n", i);
    // Parsing lists only the first kMaxCurves lines, so n100 to n119 do not appear in curves().
    EXPECT_EQ(CurveBook::parse(text).curves().size(), kMaxCurves);
}

TEST(CurveBookEdits, RenameKeepsThePlaceAndRefusesATakenName) {
    CurveBook book;
    ASSERT_TRUE(book.put(kFilms));
    ASSERT_TRUE(book.put(kEvening));
    // Renaming onto a name already in use is refused, and so is renaming a name the book does not
    // have; the second message names the option that lists the curves.
    const auto taken = book.rename("Фильмы", "Вечер");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().full_text(), "кривая «Вечер» уже есть");
    const auto missing = book.rename("Нет такой", "Другая");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "неизвестная кривая «Нет такой»; список кривых: --list-curves");

    // The new name is trimmed, and the curve stays first with its values; the old name is then
    // unknown to both find and erase.
    ASSERT_TRUE(book.rename("Фильмы", " Кино "));
    EXPECT_EQ(book.curves().front().name, "Кино");
    EXPECT_EQ(book.curves().front().values, kFilms.values);
    EXPECT_EQ(book.find("Фильмы"), nullptr);
    EXPECT_FALSE(book.erase("Фильмы"));
    // put checks the number of values against the kind: an earbud curve needs eight.
    const auto bad = book.put(SavedCurve{"Кривая", CurveKind::Earbud, {0, 0, 0}});
    ASSERT_FALSE(bad) << "three values are no earbud curve";
}

TEST(DeviceCurve, IsTheCustomCurveTheDeviceIsOn) {
    protocol::DeviceState p30i;
    p30i.model = protocol::Model::p30i();
    p30i.eq_preset = protocol::kCustomPresetId;
    // The device holds ten bands; for an earbud model only the first eight form the curve, which
    // comes back with an empty name.
    p30i.eq_bands = std::array<std::int16_t, 10>{30, 20, 10, 0, -10, -20, -30, -40, 0, 0};
    ASSERT_EQ(device_curve(p30i), (SavedCurve{"", CurveKind::Earbud, kFilms.values}));
    EXPECT_TRUE(curve_in_force(kFilms, p30i));
    // curve_command turns an earbud curve into SetCustomEq carrying its eight values.
    EXPECT_EQ(curve_command(kFilms), Command(cmd::SetCustomEq{{30, 20, 10, 0, -10, -20, -30, -40}}));

    p30i.eq_preset = 2;  // a preset: no curve of the user's
    EXPECT_EQ(device_curve(p30i), std::nullopt);
    EXPECT_FALSE(curve_in_force(kFilms, p30i));

    protocol::DeviceState p20i = p30i;  // takes no manual curve
    p20i.model = protocol::Model::p20i();
    p20i.eq_preset = protocol::kCustomPresetId;
    // Even on the custom preset id, p20i gives no curve.
    EXPECT_EQ(device_curve(p20i), std::nullopt);

    protocol::DeviceState speaker;
    speaker.model = protocol::identity(*protocol::find_by_id("A31X1"));
    // A speaker's custom preset has its own id, and only three of the ten stored bands are used.
    speaker.eq_preset = protocol::kSpeakerCustomPreset;
    speaker.eq_bands = std::array<std::int16_t, 10>{-20, 0, 15};
    EXPECT_TRUE(curve_in_force(kEvening, speaker));
    EXPECT_EQ(curve_command(kEvening), Command(cmd::SetSpeakerCustomEq{{-20, 0, 15}}));
}

TEST(CurvesFile, LivesBesideTheConfigurationFileAndSurvivesARoundTrip) {
    test::TempDir home("hushlink-curves");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    // curves_path is the file named curves in the same hushlink directory that config_path uses.
    ASSERT_EQ(curves_path(), home / "hushlink" / "curves");
    // With no file there yet, the load gives an empty book.
    EXPECT_TRUE(load_curves().curves().empty());
    CurveBook book;
    ASSERT_TRUE(book.put(kFilms));
    ASSERT_TRUE(save_curves(book));
    EXPECT_EQ(load_curves(), book);
}

TEST(CurvesFile, ASymlinkIsFollowedOnlyToARegularFile) {
    test::TempDir home("hushlink-curves");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    const auto path = home / "hushlink" / "curves";
    std::filesystem::create_directories(path.parent_path());
    CurveBook book;
    ASSERT_TRUE(book.put(kEvening));

    test::write_file(home / "kept", "");
    std::filesystem::create_symlink(home / "kept", path);
    // The save writes through the link into kept, and the link itself stays a link.
    ASSERT_TRUE(save_curves(book));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::read_file(home / "kept"), book.format());

    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(home / "fifo", path);
    // A link to a FIFO makes the load mark the book unreadable, and the save below is refused.
    const CurveBook read = load_curves();
    EXPECT_TRUE(read.unreadable()) << "a FIFO is never read (nor waited on)";
    EXPECT_FALSE(save_curves(book)) << "nor written through";
    EXPECT_TRUE(std::filesystem::is_fifo(home / "fifo"));
}

TEST(CurvesFile, AFileThatCouldNotBeReadIsNeverSavedOver) {
    test::TempDir home("hushlink-curves");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    const auto path = home / "hushlink" / "curves";
    std::filesystem::create_directories(path.parent_path());
    // The comment line holds max_curves_bytes x's, so the file is over the limit even though its
    // first line is a valid curve.
    const std::string big = "Фильмы=earbuds 0,0,0,0,0,0,0,0\n# " + std::string(max_curves_bytes, 'x') + "\n";
    test::write_file(path, big);

    // The oversized file gives an empty book marked unreadable, and putting a curve into it does
    // not clear that mark.
    CurveBook book = load_curves();
    ASSERT_TRUE(book.unreadable());
    EXPECT_TRUE(book.curves().empty());
    ASSERT_TRUE(book.put(kEvening));
    const auto saved = save_curves(book);
    ASSERT_FALSE(saved);
    // The error names the path and says the file was neither read nor overwritten.
    EXPECT_EQ(saved.error().message(), fmt::format("файл {} не прочитан и не перезаписан", path.string()));
    // The oversized text is still there, byte for byte.
    EXPECT_EQ(test::read_file(path), big);
}

}  // namespace
}  // namespace hushlink::config
