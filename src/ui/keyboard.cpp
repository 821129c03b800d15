#include "ui/keyboard.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace hushlink::ui {

namespace {

KeyboardFocus* g_focus = nullptr;

bool pressed(ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, true);
}

// The window whose controls Tab goes through: the open popup on top (a
// question, a combo's list), else the main window's.
const ImGuiWindow* scope_of(const ImGuiContext& g) {
    for (int i = g.OpenPopupStack.Size - 1; i >= 0; --i) {
        if (const ImGuiWindow* popup = g.OpenPopupStack[i].Window) return popup->RootWindow;
    }
    return nullptr;
}

}  // namespace

void KeyboardFocus::begin_frame() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiIO& io = g.IO;
    target_.reset();
    drawn_.clear();
    if (io.KeyCtrl || io.KeyAlt) return;  // Ctrl+Tab is ImGui's window switching

    if (pressed(ImGuiKey_Tab)) {
        // ImGui's own tabbing, to the next text field, gives way.
        if (g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) ImGui::NavMoveRequestCancel();
        const ImGuiWindow* popup = scope_of(g);
        std::vector<const Stop*> ring;
        for (const Stop& stop : last_) {
            const ImGuiWindow* root = stop.window->RootWindow;
            if (popup != nullptr ? root == popup : (root->Flags & ImGuiWindowFlags_Popup) == 0) ring.push_back(&stop);
        }
        if (!ring.empty()) {
            const auto here = std::find_if(ring.begin(), ring.end(), [&](const Stop* s) { return s->id == g.NavId; });
            const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(ring.size());
            std::ptrdiff_t next = 0;
            if (here == ring.end()) {
                next = io.KeyShift ? count - 1 : 0;
            } else {
                next = ((here - ring.begin()) + (io.KeyShift ? count - 1 : 1)) % count;
            }
            target_ = ring[static_cast<std::size_t>(next)]->id;
            // A text field being typed into lets go of the keys.
            if (g.ActiveId != 0) ImGui::ClearActiveID();
        }
        repaint_ = true;
    } else if (pressed(ImGuiKey_Escape) && g.ActiveId == 0 && !popup_was_open_ && g.NavId != 0 &&
               !g.NavDisableHighlight) {
        // ImGui's own Esc takes the focus out of a child window to the
        // panel's frame first: one Esc lets go of the focus, as it says.
        g.NavDisableHighlight = true;
        repaint_ = true;
    } else if ((pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) && g.ActiveId == 0 && g.NavId != 0 &&
               !g.NavDisableHighlight) {
        const auto stop = std::find_if(last_.begin(), last_.end(), [&](const Stop& s) { return s.id == g.NavId; });
        if (stop != last_.end() && stop->kind == ControlKind::Press) {
            // Pressed in the next frame, as by Space.
            ImGui::ActivateItem(g.NavId);
            repaint_ = true;
        }
    }
}

void KeyboardFocus::control(ControlKind kind) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiLastItemData& item = g.LastItemData;
    if (item.ID == 0 || (item.InFlags & (ImGuiItemFlags_Disabled | ImGuiItemFlags_NoNav)) != 0) return;
    ImGuiWindow* window = g.CurrentWindow;
    drawn_.push_back(Stop{item.ID, window, kind});
    if (target_ != item.ID) return;
    target_.reset();
    // As a click would focus it, with the keyboard's focus frame shown, and
    // scrolled into view.
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(item.ID, window);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    ImGui::ScrollToBringRectIntoView(window, item.NavRect);
}

void KeyboardFocus::end_frame() {
    popup_was_open_ = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    last_.swap(drawn_);
    drawn_.clear();
    target_.reset();
}

bool KeyboardFocus::take_repaint() { return std::exchange(repaint_, false); }

ScopedKeyboardFocus::ScopedKeyboardFocus(KeyboardFocus& focus) : previous_(g_focus) { g_focus = &focus; }
ScopedKeyboardFocus::~ScopedKeyboardFocus() { g_focus = previous_; }

void keyboard_control(ControlKind kind) {
    if (g_focus != nullptr) g_focus->control(kind);
}

}  // namespace hushlink::ui
