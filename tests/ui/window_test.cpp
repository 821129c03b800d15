// The window shell's failure and the draw-data hash, without a display.

#include <gtest/gtest.h>

#include <cstdlib>

#include "emulator/demo_scan.hpp"
#include "ui/window.hpp"

namespace hushlink::test {
namespace {

TEST(WindowOpen, NoDisplayIsAnError) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ui::WindowPlatform platform;
    auto result = ui::run_window(cli::CliOptions{}, config::SavedDevice{}, platform);
    if (display != nullptr) ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().full_text().starts_with("не удалось открыть окно: ")) << result.error().full_text();
    EXPECT_GT(result.error().full_text().size(), std::string("не удалось открыть окно: ").size());
}

TEST(WindowOpen, StaticBuildHintOnSecondLine) {
    EXPECT_EQ(ui::window_open_error("X11: Failed to open display").full_text(),
              "не удалось открыть окно: X11: Failed to open display");
    const std::string text =
        ui::window_open_error("failed to load: xlib's shared libraries could not be loaded").full_text();
    const auto lf = text.find('\n');
    ASSERT_NE(lf, std::string::npos);
    EXPECT_EQ(text.substr(0, lf), "не удалось открыть окно: failed to load: xlib's shared libraries could not be loaded");
    EXPECT_NE(text.find("--cli", lf), std::string::npos);
}

TEST(DrawHash, ChangesWithWhatIsDrawnOnly) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    auto frame = [&](const char* text, float x) {
        io.DeltaTime = 0.2f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(x, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted(text);
        ImGui::End();
        ImGui::Render();
        return ui::hash_draw_data(*ImGui::GetDrawData());
    };
    frame("a", 0);
    frame("a", 0);
    frame("a", 0);
    const auto a1 = frame("a", 0);
    const auto a2 = frame("a", 0);
    const auto b = frame("b", 0);
    const auto moved = frame("b", 10);
    io.DisplaySize = ImVec2(401, 300);
    const auto resized = frame("b", 10);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    EXPECT_NE(b, moved);
    EXPECT_NE(moved, resized);
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace hushlink::test
