// The window's layout: the header, the exchange panel on the right and the
// central panel with the sections.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <SDL2/SDL_scancode.h>  // key codes: the SDL backend fills io.KeysDown with them

#include <algorithm>

#include "protocol/capabilities.hpp"
#include "ui/app.hpp"
#include "ui/keyboard.hpp"
#include "ui/scale.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoScrollWithMouse;
constexpr ImGuiWindowFlags kHeaderFlags =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding;
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding;
// Points.
constexpr float kProtocolMinWidth = 300.0f;
constexpr float kProtocolMaxWidth = 900.0f;
constexpr float kSplitterWidth = 6.0f;
constexpr float kHeaderPadding = 10.0f;
constexpr std::string_view kEmulatedNote = "Демо: устройство эмулируется, Bluetooth не используется.";

bool section(GuiApp& app, const char* title) {
    const auto kept = app.sections_open.find(title);
    if (kept != app.sections_open.end()) ImGui::SetNextItemOpen(kept->second, ImGuiCond_Once);
    const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
    note_item(title);
    keyboard_control();
    if (kept != app.sections_open.end()) {
        kept->second = open;
    } else {
        app.sections_open.emplace(title, open);
    }
    return open;
}

void header(const Ui& ui, GuiApp& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0f, 0.0f));
    ui.space(6);

    // Row 1: the name and the status badge on the right.
    ui.push_font(ui.fonts().title);
    ui.plain("hushlink");
    const float row_height = ImGui::GetItemRectSize().y;
    ui.pop_font();
    const std::string badge = badge_text(app.session.status());
    const ImU32 badge_col = badge_colour(app.session.status());
    const float gap = pt(4.0f);
    const ImVec2 badge_size = ImGui::CalcTextSize(badge.c_str());
    ui.align_right(pt(10.0f) + gap + badge_size.x);
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (row_height - badge_size.y) / 2);
    const ImVec2 dot = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(pt(10.0f), badge_size.y));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + pt(5.0f), dot.y + badge_size.y / 2), pt(4.0f),
                                                badge_col);
    ImGui::SameLine(0.0f, gap);
    ui.plain(badge, badge_col);
    if (const auto* failed = std::get_if<status::Failed>(&app.session.status())) ui.hover_text(failed->error);
    ImGui::SetCursorPosY(top + row_height);
    ui.space(4);

    // Row 2: refresh and, on the right, the exchange-panel toggle.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(6.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pt(6.0f, 3.0f));
    ImGui::BeginDisabled(!std::holds_alternative<status::Connected>(app.session.status()));
    if (button("Обновить")) app.send(cmd::Refresh{});
    ImGui::EndDisabled();
    ui.hover_text("Запросить состояние заново");
    ui.push_font(ui.fonts().mono_toggle);
    ui.align_right(button_width(">_"));
    const bool shown = app.protocol_panel_shown;
    if (shown) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    if (button(">_")) app.protocol_panel_shown = !app.protocol_panel_shown;
    if (shown) ImGui::PopStyleColor();
    ui.pop_font();
    ui.hover_text("Протокол: панель обмена пакетами");
    ImGui::PopStyleVar(2);

    // Row 3, in the demo only: whatever the window shows comes from no real device.
    if (app.emulated()) {
        ui.space(4);
        ui.push_font(ui.fonts().small);
        ui.coloured(colour::amber, kEmulatedNote);
        ui.pop_font();
    }

    ui.space(6);
    ImGui::PopStyleVar();
}

// The strip between the central panel and the exchange panel: drag to resize.
void splitter(GuiApp& app, ImVec2 pos, float height, float shown_width) {
    ImGui::SetCursorPos(pos);
    ImGui::InvisibleButton("##protocol_splitter", ImVec2(pt(kSplitterWidth), height));
    note_item("protocol_splitter");
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const ImVec2 min = ImGui::GetItemRectMin();
    const float x = min.x + pt(kSplitterWidth) / 2;
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(x, min.y), ImVec2(x, min.y + height),
        ImGui::GetColorU32(hovered || active ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator),
        pt(hovered || active ? 2.0f : 1.0f));
    // The width is kept in points.
    if (active) app.protocol_panel_width = to_points(shown_width - ImGui::GetIO().MouseDelta.x);
}

void no_device(const Ui& ui, const GuiApp& app) {
    // An empty list has nothing "above" to choose from; it says itself why.
    const bool listed = !app.session.devices().empty();
    if (std::holds_alternative<status::Connecting>(app.session.status())) {
        ui.label("Идёт подключение…");
        ui.space(6);
    } else if (const auto* failed = std::get_if<status::Failed>(&app.session.status());
               failed != nullptr && failed->channel_busy) {
        // Not a fault of the earbuds or of the pairing: the hint below does not apply.
        ui.coloured(colour::amber, fmt::format("Не удалось подключиться: {}.", session::kChannelBusyShort));
        ui.weak("Закройте приложение на телефоне (или выключите на нём Bluetooth) и подключитесь снова; с "
                "«Переподключаться автоматически» hushlink сделает это сам, пока наушники подключены к компьютеру.");
        ui.hover_text(failed->error);
        ui.space(12);
        return;
    } else if (failed != nullptr && failed->lost) {
        // The device was connected a moment ago: its pairing is not at fault.
        ui.coloured(colour::red, fmt::format("Соединение потеряно: {}", failed->error));
        ui.weak("Наушники могли выключиться, лечь в футляр или оказаться слишком далеко.");
        if (listed) ui.label("Клик по их строке в списке выше подключает их снова.");
        ui.space(12);
        return;
    } else if (failed != nullptr) {
        ui.coloured(colour::red, fmt::format("Не удалось подключиться: {}", failed->error));
        ui.space(6);
    } else if (listed) {
        ui.label("Выберите наушники в списке выше: клик по строке подключает их.");
        ui.space(4);
    }
    ui.label(
        "Устройство должно быть включено и хотя бы раз сопряжено — в настройках Bluetooth рабочего стола или "
        "через bluetoothctl. Список поддерживаемых моделей печатает hushlink --cli --list-models.");
    ui.space(8);
    ui.space(12);
}

// The sections follow the model's description: each shows what the model's
// state carries, inside a disabled group when the model takes no settings,
// whose reason is said once, above them.
void device_sections(const Ui& ui, GuiApp& app) {
    if (section(app, "Устройство")) device_info_section(ui, *app.device_state, app.session.battery_history());
    const protocol::Model model = app.device_state->model;
    const protocol::ModelInfo& info = protocol::info(model);
    const protocol::Capabilities caps = protocol::capabilities(model);
    const SettingsLine line = settings_line(caps);
    switch (line) {
        case SettingsLine::ReadOnly:
            ui.space(4);
            ui.coloured(colour::amber, fmt::format("{}: {}. Настройки отключены.", protocol::short_name(model),
                                                   protocol::display_text(info.support)));
            if (!info.note.empty()) ui.weak(info.note);
            break;
        case SettingsLine::EqualizerOnly:
            ui.space(4);
            ui.coloured(colour::speaker_green,
                        "Доступно переключение пресетов эквалайзера; остальные настройки — только чтение.");
            break;
        case SettingsLine::None: break;
    }
    PanelContext ctx = app.panel_context();
    ImGui::BeginDisabled(!caps.writable);
    switch (caps.presets) {
        case protocol::PresetTable::Earbud:
            if (section(app, "Эквалайзер")) earbud_equalizer_section(ctx);
            break;
        case protocol::PresetTable::Speaker:
            // The speaker's presets are buttons with nothing to show while disabled.
            if (caps.writable && section(app, "Эквалайзер")) speaker_equalizer_section(ctx);
            break;
        case protocol::PresetTable::None: break;
    }
    if (caps.has_noise() && app.device_state->noise && section(app, "Шумоподавление")) noise_section(ctx);
    if (caps.has_modes() && section(app, "Режимы")) modes_section(ctx);
    if (caps.has_buttons() && section(app, "Кнопки")) buttons_section(ctx);
    ImGui::EndDisabled();
    if (section(app, "Служебное")) service_section(ui, app, *app.device_state, line == SettingsLine::None);
    ui.space(12);
}

}  // namespace

// The window's keys. Ctrl+Q quits whatever has the keyboard; the others act
// only while no text field takes the keys: F5 scans, Ctrl+L opens the
// exchange panel with its filter ready for typing, and Esc hides the window
// into the tray as its close button does, once nothing holds the keyboard
// focus (Esc first leaves a field, a list or the focus frame).
void GuiApp::shortcuts(WindowShell& shell) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_Q, false)) {
        quit(shell);
        return;
    }
    if (io.WantTextInput) return;
    if (io.KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_L, false)) {
        protocol_panel_shown = true;
        focus_log_filter = true;
    }
    if (!io.KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_F5, false)) session.start_scan();
    if (nothing_focused_ && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && tray_running()) {
        hide_or_quit(shell);
    }
}

void GuiApp::layout(WindowShell& shell) {
    const ScopedKeyboardFocus keyboard(keyboard_);
    keyboard_.begin_frame();
    shortcuts(shell);
    const Ui ui(fonts);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImGuiStyle& style = ImGui::GetStyle();

    // One host window over the whole viewport; the three panels are its children.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("hushlink", nullptr, kHostFlags);
    ImGui::PopStyleVar(2);

    // 1. Header.
    if (header_height_ <= 0.0f) header_height_ = pt(66.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(kHeaderPadding, 0.0f));
    ImGui::BeginChild("header", ImVec2(display.x, header_height_), false, kHeaderFlags);
    header(ui, *this);
    header_height_ = ImGui::GetCursorPosY();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    const float body_top = header_height_ + 1.0f;
    const float body_height = std::max(1.0f, display.y - body_top);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(0, header_height_), ImVec2(display.x, header_height_),
                                        ImGui::GetColorU32(ImGuiCol_Separator));

    // The central panel's narrowest: the device table whole, beside its padding and scroll bar.
    const float table_width = device_table_min_width(ui);
    const float central_min = table_width + 2 * style.WindowPadding.x + style.ScrollbarSize;

    // 2. The exchange panel's width on the right, with the resize strip at its left edge.
    float right_width = 0.0f;
    float panel_width = 0.0f;
    if (protocol_panel_shown) {
        // Within 300..900 points, giving way to the central panel's narrowest;
        // the user's width comes back when the window grows again.
        protocol_panel_width = std::clamp(protocol_panel_width, kProtocolMinWidth, kProtocolMaxWidth);
        const float room = display.x - central_min - pt(kSplitterWidth);
        panel_width = std::max(pt(kProtocolMinWidth), std::min(pt(protocol_panel_width), room));
        right_width = panel_width + pt(kSplitterWidth);
    }

    // 3. The central panel: it scrolls sideways where it is narrower than the device table.
    const float central_width = std::max(1.0f, display.x - right_width);
    if (central_width < central_min) ImGui::SetNextWindowContentSize(ImVec2(table_width, 0.0f));
    ImGui::SetCursorPos(ImVec2(0, body_top));
    // The keyboard starts in the central panel: arrows and Tab move among its items.
    if (!keyboard_placed_) ImGui::SetNextWindowFocus();
    keyboard_placed_ = true;
    ImGui::BeginChild("central", ImVec2(central_width, body_height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_HorizontalScrollbar);
    // A scroll asked now takes effect when the panel begins in the next frame.
    if (restore_scroll) {
        ImGui::SetScrollY(central_scroll);
        restore_scroll = false;
    } else {
        central_scroll = ImGui::GetScrollY();
    }
    if (section(*this, "Поиск устройств")) device_list_section(ui, *this);
    ui.space(6);
    if (device_state) {
        device_sections(ui, *this);
    } else {
        no_device(ui, *this);
    }
    if (section(*this, "Программа")) program_section(ui, *this, shell);
    ui.space(12);
    ImGui::EndChild();

    // 4. The exchange panel, drawn after the central one so that Tab reaches it last.
    if (protocol_panel_shown) {
        ImGui::SetCursorPos(ImVec2(display.x - panel_width, body_top));
        ImGui::BeginChild("protocol_panel", ImVec2(panel_width, body_height), false, kPanelFlags);
        exchange_panel(ui, *this, shell);
        ImGui::EndChild();
        splitter(*this, ImVec2(display.x - panel_width - pt(kSplitterWidth), body_top), body_height, panel_width);
    }
    ImGui::End();

    // For the next frame's Esc: a field, a popup or the keyboard's focus frame.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    nothing_focused_ = g.ActiveId == 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
                       (g.NavId == 0 || g.NavDisableHighlight);
    note_preferences(Clock::now());
    keyboard_.end_frame();
    if (keyboard_.take_repaint()) repaint_now_ = true;
}

}  // namespace hushlink::ui
