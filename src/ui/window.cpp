// The frame loop's pacing, the draw-data hash and the window's scale.

#include "ui/window.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <cerrno>
#include <vector>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/geometry.hpp"

namespace hushlink::ui {

// A reported scale that is zero, negative or NaN counts as 1. GDK_SCALE is read only when the
// reported scale is exactly 1, and only a whole string holding an integer from 2 to 8 is taken:
// "2" gives 2.0, while "1.5", "2x" or "10" leave 1.
float content_scale(float reported, const char* gdk_scale) {
    if (!(reported > 0.0f)) reported = 1.0f;
    if (reported != 1.0f || gdk_scale == nullptr) return reported;
    int value = 0;
    const std::string_view text(gdk_scale);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 2 || value > 8) return reported;
    return static_cast<float>(value);
}

// Mixes the display geometry, the number of lists, and each list's vertex bytes, index bytes and
// command fields into one 64-bit value; every word is xored in, multiplied and folded with a right
// shift.
std::uint64_t hash_draw_data(const ImDrawData& data) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint64_t word) {
        h ^= word;
        h *= 0x100000001b3ull;
        h ^= h >> 29;
    };
    auto bytes = [&mix](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, b + i, 8);
            mix(word);
        }
        // The last 0 to 7 bytes are zero-padded and the buffer's length goes into the top byte, so
        // buffers that differ only in length hash differently.
        std::uint64_t tail = 0;
        std::memcpy(&tail, b + i, n - i);
        mix(tail ^ (static_cast<std::uint64_t>(n) << 56));
    };
    auto floats = [&bytes](const auto& value) { bytes(&value, sizeof value); };
    floats(data.DisplayPos);
    floats(data.DisplaySize);
    floats(data.FramebufferScale);
    mix(static_cast<std::uint64_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            floats(cmd.ClipRect);
            // Textures and callbacks count by their pointer value, not by what they point to.
            mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            mix(cmd.VtxOffset);
            mix(cmd.IdxOffset);
            mix(cmd.ElemCount);
            mix(reinterpret_cast<std::uintptr_t>(cmd.UserCallback));
        }
    }
    return h;
}

Error window_open_error(const std::string& shell_error) {
    std::string message = fmt::format("не удалось открыть окно: {}", shell_error);
    // Only an error containing this phrase gets the hint; every other error keeps just the prefix
    // and the shell's text.
    if (shell_error.find("xlib's shared libraries") != std::string::npos) {
        message +=
            "\nстатически собранная программа не может загрузить библиотеки X11 и OpenGL во время работы; "
            "используйте динамически собранную версию или терминальный режим --cli";
    }
    return Error(std::move(message));
}

bool FramePacer::draw(const Wake& wake) const {
    // Any wake flag draws; Timer or Now draws even on a wake with none of them.
    return next_ != Next::Idle || wake.messages || wake.input || wake.damaged;
}

void FramePacer::drawn(const Wake& wake, bool changed, Activity activity, bool repaint) {
    // Input and a repaint request always ask for an immediate frame; messages alone do so only
    // when the picture changed or a scroll is pending.
    if (wake.input || repaint || (wake.messages && (changed || activity.scroll_pending))) {
        // Input settles a frame later in ImGui (hover, focus, the release of
        // a click); new content a frame later in a view that follows it.
        next_ = Next::Now;
    } else if (changed || activity.running) {
        // Still moving (the scan spinner, a scroll) or timed by ImGui.
        next_ = Next::Timer;
    } else {
        next_ = Next::Idle;
    }
}

FramePacer::Activity imgui_activity(const ImGuiContext& g) {
    constexpr float kHoverDelays = 1.0f;  // seconds; ImGui's slow tooltips wait 0.5 s
    FramePacer::Activity activity;
    // Any mouse button held counts, not only the left one.
    const bool mouse_held = std::any_of(std::begin(g.IO.MouseDown), std::end(g.IO.MouseDown), [](bool d) { return d; });
    activity.running = g.IO.WantTextInput || g.ActiveId != 0 || mouse_held || g.NavWindowingTarget != nullptr ||
                       g.DragDropActive || (g.HoveredId != 0 && g.HoveredIdTimer < kHoverDelays);
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->Active) continue;  // as of the frame just rendered
        activity.running = activity.running || window->HiddenFramesCanSkipItems > 0 ||
                           window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesForRenderOnly > 0 ||
                           window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0;
        // ScrollTarget holds FLT_MAX on an axis with no scroll requested.
        activity.scroll_pending =
            activity.scroll_pending || window->ScrollTarget.x != FLT_MAX || window->ScrollTarget.y != FLT_MAX;
    }
    return activity;
}

}  // namespace hushlink::ui
