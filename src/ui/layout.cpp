// The window's layout: the header, the exchange panel on the right and the
// central panel with the sections.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/app.hpp"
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
constexpr float kProtocolMinWidth = 300.0f;
constexpr float kProtocolMaxWidth = 900.0f;
constexpr float kSplitterWidth = 6.0f;
constexpr float kCentralMinWidth = 320.0f;

bool section(const char* title) {
    const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
    note_item(title);
    return open;
}

void header(const Ui& ui, GuiApp& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    ui.space(6);

    // Row 1: the name and the status badge on the right.
    ui.push_font(ui.fonts().title);
    ui.plain("hushlink");
    const float row_height = ImGui::GetItemRectSize().y;
    ui.pop_font();
    const std::string badge = badge_text(app.session.status());
    const ImU32 badge_col = badge_colour(app.session.status());
    const float gap = 4.0f;
    const ImVec2 badge_size = ImGui::CalcTextSize(badge.c_str());
    ui.align_right(10.0f + gap + badge_size.x);
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (row_height - badge_size.y) / 2);
    const ImVec2 dot = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10.0f, badge_size.y));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + 5.0f, dot.y + badge_size.y / 2), 4.0f, badge_col);
    ImGui::SameLine(0.0f, gap);
    ui.plain(badge, badge_col);
    if (const auto* failed = std::get_if<status::Failed>(&app.session.status())) ui.hover_text(failed->error);
    ImGui::SetCursorPosY(top + row_height);
    ui.space(4);

    // Row 2: refresh and, on the right, the exchange-panel toggle.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, 3.0f));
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

    ui.space(6);
    ImGui::PopStyleVar();
}

// The strip between the central panel and the exchange panel: drag to resize.
void splitter(GuiApp& app, ImVec2 pos, float height, float shown_width) {
    ImGui::SetCursorPos(pos);
    ImGui::InvisibleButton("##protocol_splitter", ImVec2(kSplitterWidth, height));
    note_item("protocol_splitter");
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const ImVec2 min = ImGui::GetItemRectMin();
    const float x = min.x + kSplitterWidth / 2;
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(x, min.y), ImVec2(x, min.y + height),
        ImGui::GetColorU32(hovered || active ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator), hovered || active ? 2.0f : 1.0f);
    if (active) app.protocol_panel_width = shown_width - ImGui::GetIO().MouseDelta.x;
}

void no_device(const Ui& ui, const GuiApp& app) {
    if (std::holds_alternative<status::Connecting>(app.session.status())) {
        ui.label("Идёт подключение…");
        ui.space(6);
    } else if (const auto* failed = std::get_if<status::Failed>(&app.session.status())) {
        ui.coloured(colour::red, fmt::format("Не удалось подключиться: {}", failed->error));
        ui.space(6);
    } else {
        ui.label("Выберите наушники в списке выше и нажмите «Подключиться».");
        ui.space(4);
    }
    ui.label(
        "Устройство должно быть включено и хотя бы раз сопряжено через bluetoothctl. Список поддерживаемых "
        "моделей — в меню «Модель» или в --list-models.");
    ui.space(8);
    ui.space(12);
}

void device_sections(const Ui& ui, GuiApp& app) {
    if (section("Устройство")) device_info_section(ui, *app.device_state, app.session.battery_history());
    const protocol::ModelInfo& info = protocol::info(app.device_state->model);
    const bool speaker = info.family == protocol::Family::Speaker;
    if (speaker && info.protocol.kind == protocol::ProtocolKind::SpeakerA31X1) {
        ui.space(4);
        ui.coloured(colour::speaker_green,
                    "Доступно переключение пресетов эквалайзера; остальные настройки — только чтение.");
        if (!info.note.empty()) ui.weak(info.note);
        if (section("Эквалайзер")) {
            PanelContext ctx = app.panel_context();
            speaker_equalizer_section(ctx);
        }
    } else {
        const bool read_only =
            info.support == protocol::Support::Partial || info.support == protocol::Support::Catalog;
        if (read_only) {
            ui.space(4);
            ui.coloured(colour::amber, fmt::format("{}: {}. Настройки отключены.",
                                                   protocol::short_name(app.device_state->model),
                                                   protocol::display_text(info.support)));
            if (!info.note.empty()) ui.weak(info.note);
        }
        if (!speaker) {
            ImGui::BeginDisabled(read_only);
            PanelContext ctx = app.panel_context();
            if (section("Эквалайзер")) earbud_equalizer_section(ctx);
            if (app.device_state->noise && section("Шумоподавление")) noise_section(ctx);
            if (section("Режимы")) modes_section(ctx);
            if (section("Кнопки")) buttons_section(ctx);
            ImGui::EndDisabled();
        }
    }
    if (section("Служебное")) service_section(ui, app, *app.device_state);
    ui.space(12);
}

}  // namespace

void GuiApp::layout(WindowShell& shell) {
    const Ui ui(fonts);
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    // One host window over the whole viewport; the three panels are its children.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("hushlink", nullptr, kHostFlags);
    ImGui::PopStyleVar(2);

    // 1. Header.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 0.0f));
    ImGui::BeginChild("header", ImVec2(display.x, header_height_), false, kHeaderFlags);
    header(ui, *this);
    header_height_ = ImGui::GetCursorPosY();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    const float body_top = header_height_ + 1.0f;
    const float body_height = std::max(1.0f, display.y - body_top);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(0, header_height_), ImVec2(display.x, header_height_),
                                        ImGui::GetColorU32(ImGuiCol_Separator));

    // 2. The exchange panel on the right, with the resize strip at its left edge.
    float right_width = 0.0f;
    if (protocol_panel_shown) {
        // Within 300..900 and leaving the central panel some room; the
        // user's width comes back when the window grows again.
        const float limit = std::max(kProtocolMinWidth, std::min(kProtocolMaxWidth, display.x - kCentralMinWidth));
        protocol_panel_width = std::clamp(protocol_panel_width, kProtocolMinWidth, kProtocolMaxWidth);
        const float panel_width = std::min(protocol_panel_width, limit);
        ImGui::SetCursorPos(ImVec2(display.x - panel_width, body_top));
        ImGui::BeginChild("protocol_panel", ImVec2(panel_width, body_height), false, kPanelFlags);
        exchange_panel(ui, *this, shell);
        ImGui::EndChild();
        splitter(*this, ImVec2(display.x - panel_width - kSplitterWidth, body_top), body_height, panel_width);
        right_width = panel_width + kSplitterWidth;
    }

    // 3. The central panel.
    ImGui::SetCursorPos(ImVec2(0, body_top));
    ImGui::BeginChild("central", ImVec2(std::max(1.0f, display.x - right_width), body_height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (section("Поиск устройств")) device_list_section(ui, *this);
    ui.space(6);
    if (device_state) {
        device_sections(ui, *this);
    } else {
        no_device(ui, *this);
    }
    ImGui::EndChild();
    ImGui::End();
}

}  // namespace hushlink::ui
