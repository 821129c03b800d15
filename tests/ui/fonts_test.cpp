// The window's fonts as fontconfig finds them: DejaVu when it is there, any
// other face with Cyrillic when it is not (a private fontconfig configuration
// over a directory holding only that face), a lender for what the face
// lacks, arrows drawn by the window where a face has them too small, and
// ImGui's own font with a line naming the package to install when no face
// has Cyrillic at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/text.hpp"
#include "emulator/state_builder.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ui/fonts.hpp"

namespace hushlink::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const fs::path kNotoSansMono = "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf";

// fontconfig sees only the fonts copied into a temporary directory.
class APrivateFontDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "fonts");
        std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                          << "<fontconfig>\n  <dir>" << (dir / "fonts").string() << "</dir>\n"
                                          << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
                                          << "</fontconfig>\n";
    }
    // Copies a system font in; false (and the test is skipped) when it is not installed.
    bool add(const fs::path& font) {
        if (!fs::exists(font)) return false;
        fs::copy_file(font, dir / "fonts" / font.filename());
        return true;
    }
    fs::path copy_of(const fs::path& font) const { return dir / "fonts" / font.filename(); }

    TempDir dir{"hushlink-fonts"};
    ScopedEnv config{"FONTCONFIG_FILE", (dir / "fonts.conf").c_str()};
};

// Every character of every text the window draws in this frame has a glyph
// of its own in `font` (no "?").
void expect_glyphs_for_drawn_texts(const ImGuiHarness& harness, const ImFont& font) {
    ASSERT_FALSE(harness.drawn_texts().empty());
    for (const auto& t : harness.drawn_texts()) {
        std::size_t i = 0;
        while (i < t.size()) {
            const char32_t c = text::decode_utf8(t, i);
            if (c < 0x20) continue;
            EXPECT_NE(font.FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "U+" << std::hex << static_cast<unsigned>(c) << " in «" << t << "»";
        }
    }
}

TEST_F(APrivateFontDirectory, AnotherCyrillicFaceServesWithoutDejaVu) {
    if (!add(kLiberationSans)) GTEST_SKIP() << kLiberationSans << " is not installed (fonts-liberation2)";
    const ui::FontChoice choice = ui::choose_fonts();
    ASSERT_TRUE(choice.sans);
    EXPECT_EQ(choice.sans->face, (ui::FontFace{copy_of(kLiberationSans).string(), "Liberation Sans"}));
    ASSERT_TRUE(choice.mono) << "the only face serves the log too";
    EXPECT_EQ(choice.mono->face, choice.sans->face);

    ui::FontSet set;
    AppRig rig;
    ImGuiHarness harness([&] { rig.app->layout(rig.shell); }, ImVec2(900, 3000), false, [&](ImGuiIO& io) {
        set.choice = choice;
        ui::build_fonts(*io.Fonts, set, 1.0f);
    });
    ASSERT_FALSE(set.builtin);
    rig.app->fonts = set.fonts;
    for (const ImFont* font : {set.fonts.body, set.fonts.small, set.fonts.heading, set.fonts.mono}) {
        EXPECT_NE(font->FindGlyphNoFallback(U'Ж'), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(U'ё'), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(U'→'), nullptr);
    }
    EXPECT_EQ(set.fonts.title->FindGlyphNoFallback(U'Ж'), nullptr) << "the title needs ASCII only";

    // The connected window with the exchange panel: every character drawn has its glyph.
    Probe::status(rig.resident->session, ui::status::Connected{protocol::Model::p30i(), 10});
    rig.app->device_state = emulator::sample_state(protocol::Model::p30i());
    rig.app->protocol_panel_shown = true;
    rig.app->log("Подключено: soundcore P30i (A3959) (канал 10)");
    harness.frames(2);
    expect_glyphs_for_drawn_texts(harness, *set.fonts.body);
}

TEST_F(APrivateFontDirectory, ALenderFillsWhatTheFaceLacks) {
    if (!add(kLiberationSans) || !add(kNotoSansMono)) GTEST_SKIP() << "fonts-liberation2 or fonts-noto-mono missing";
    const ui::FontChoice choice = ui::choose_fonts();
    ASSERT_TRUE(choice.sans && choice.mono);
    EXPECT_EQ(choice.sans->face.family, "Liberation Sans") << "text in a proportional face";
    EXPECT_EQ(choice.mono->face.family, "Noto Sans Mono") << "the log in a monospace face";
    // Liberation Sans has no U+FFFD (shown for a device name that is not UTF-8); Noto Sans Mono lends it.
    ASSERT_FALSE(ui::font_file_covers(copy_of(kLiberationSans).string(), U"\uFFFD"));
    ASSERT_EQ(choice.sans->lenders.size(), 1u);
    EXPECT_EQ(choice.sans->lenders[0].face.family, "Noto Sans Mono");
    EXPECT_NE(choice.sans->lenders[0].characters.find(U'\uFFFD'), std::u32string::npos);

    ImFontAtlas atlas;
    ui::FontSet set;
    set.choice = choice;
    ui::build_fonts(atlas, set, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_NE(set.fonts.body->FindGlyphNoFallback(0xFFFD), nullptr);
    EXPECT_NE(set.fonts.body->FindGlyphNoFallback(U'Ж'), nullptr);
}

// The height of `glyph`'s ink in the built atlas, in pixels: each row
// counts as much as its darkest pixel.
float ink_rows(ImFontAtlas& atlas, const ImFontGlyph& glyph) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    const int x0 = static_cast<int>(std::lround(glyph.U0 * static_cast<float>(width)));
    const int x1 = static_cast<int>(std::lround(glyph.U1 * static_cast<float>(width)));
    const int y0 = static_cast<int>(std::lround(glyph.V0 * static_cast<float>(height)));
    const int y1 = static_cast<int>(std::lround(glyph.V1 * static_cast<float>(height)));
    float rows = 0.0f;
    for (int y = y0; y < y1; ++y) {
        int darkest = 0;
        for (int x = x0; x < x1; ++x) darkest = std::max<int>(darkest, pixels[y * width + x]);
        rows += static_cast<float>(darkest) / 255.0f;
    }
    return rows;
}

// The arrows of the exchange log stay arrows in every face the window may
// get: Liberation's and Noto's are a quarter of an em tall (a dash at 12
// pixels), so the window draws its own; DejaVu's are used as they are.
TEST_F(APrivateFontDirectory, ArrowsTooSmallInTheFaceAreDrawnFullSize) {
    if (!add(kLiberationSans) || !add(kNotoSansMono)) GTEST_SKIP() << "fonts-liberation2 or fonts-noto-mono missing";
    const ui::FontChoice choice = ui::choose_fonts();
    ASSERT_TRUE(choice.sans && choice.mono);
    EXPECT_TRUE(choice.sans->drawn_arrows);
    EXPECT_TRUE(choice.mono->drawn_arrows);
    for (const auto& lent : choice.sans->lenders) EXPECT_EQ(lent.characters.find(U'→'), std::u32string::npos);

    for (const float scale : {1.0f, 2.0f}) {
        ImFontAtlas atlas;
        ui::FontSet set;
        set.choice = choice;
        ui::build_fonts(atlas, set, scale);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);  // built already, or now
        for (const ImFont* font : {set.fonts.body, set.fonts.small, set.fonts.heading, set.fonts.mono}) {
            for (const char32_t arrow : ui::kArrows) {
                SCOPED_TRACE(testing::Message() << font->FontSize << " px, U+" << std::hex << static_cast<int>(arrow));
                const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(arrow));
                ASSERT_NE(glyph, nullptr);
                EXPECT_GE(ink_rows(atlas, *glyph), ui::kLeastArrowHeight * font->FontSize);
                // On the line, between the top and the baseline, and no wider than its advance.
                EXPECT_GE(glyph->Y0, 0.0f);
                EXPECT_LE(glyph->Y1, font->Ascent);
                EXPECT_LE(glyph->X1, glyph->AdvanceX);
            }
        }
    }
}

TEST(FontFiles, ArrowHeights) {
    struct Case {
        const char* file;
        bool full_size;
    };
    constexpr Case kCases[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", true},
        {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", false},
        {"/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf", false},
        {"/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", false},
    };
    int checked = 0;
    for (const Case& c : kCases) {
        if (!fs::exists(c.file)) continue;
        SCOPED_TRACE(c.file);
        ++checked;
        for (const char32_t arrow : ui::kArrows) {
            const auto height = ui::ink_height(c.file, arrow);
            ASSERT_TRUE(height);
            EXPECT_EQ(*height >= ui::kLeastArrowHeight, c.full_size) << *height;
        }
        const auto letter = ui::ink_height(c.file, U'Ж');
        ASSERT_TRUE(letter);
        EXPECT_GT(*letter, 0.6f);
    }
    EXPECT_FALSE(ui::ink_height("/nonexistent.ttf", U'→'));
    if (checked == 0) GTEST_SKIP() << "none of the fonts is installed";
}

TEST_F(APrivateFontDirectory, NoCyrillicFaceFallsBackAndNamesThePackage) {
    const ui::FontChoice choice = ui::choose_fonts();
    EXPECT_FALSE(choice.sans);
    ImFontAtlas atlas;
    ui::FontSet set;
    set.choice = choice;
    ui::build_fonts(atlas, set, 2.0f);
    atlas.Build();
    EXPECT_TRUE(set.builtin);
    ASSERT_NE(set.fonts.body, nullptr);
    EXPECT_EQ(set.fonts.body->FontSize, 26.0f) << "ImGui's own font at twice its size";
    EXPECT_NE(ui::kNoCyrillicFont.find("fonts-dejavu-core"), std::string_view::npos);
}

TEST(SystemFonts, DejaVuIsPreferredWhereInstalled) {
    if (!ui::find_font_file("DejaVu Sans", ui::required_characters()) ||
        !ui::find_font_file("DejaVu Sans Mono", ui::required_characters())) {
        GTEST_SKIP() << "DejaVu is not installed";
    }
    // Whatever fontconfig's own first choice for monospace is (Noto Sans Mono on some systems).
    const ui::FontChoice choice = ui::choose_fonts();
    ASSERT_TRUE(choice.sans && choice.mono);
    EXPECT_EQ(choice.sans->face.family, "DejaVu Sans");
    EXPECT_EQ(choice.mono->face.family, "DejaVu Sans Mono");
    EXPECT_FALSE(choice.sans->drawn_arrows) << "DejaVu's own arrows";
    EXPECT_FALSE(choice.mono->drawn_arrows);
}

TEST(SystemFonts, RasterizedAtTheScaledSize) {
    ImFontAtlas atlas;
    ui::FontSet set;
    ui::load_fonts(atlas, set, 2.0f);
    if (set.builtin) GTEST_SKIP() << "no face with Cyrillic";
    atlas.Build();
    EXPECT_EQ(set.fonts.body->FontSize, 28.0f);
    EXPECT_EQ(set.fonts.small->FontSize, 24.0f);
    EXPECT_EQ(set.fonts.title->FontSize, 44.0f);
    EXPECT_EQ(set.fonts.mono->FontSize, 26.0f);
    ui::build_fonts(atlas, set, 1.0f);  // again at 1x, from the same choice
    atlas.Build();
    EXPECT_EQ(set.fonts.body->FontSize, 14.0f);
}

}  // namespace
}  // namespace hushlink::test
