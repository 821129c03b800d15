// The device list: scan button, the table of found devices and the per-row
// cancel/disconnect buttons.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/text.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

constexpr float kMacWidth = 165.0f;
constexpr float kModelWidth = 110.0f;
constexpr float kStateWidth = 150.0f;
constexpr float kColumnGap = 14.0f;
constexpr float kRowHeight = 22.0f;
constexpr float kRowInset = 6.0f;

// The selection colour with every channel (alpha included) times 0.55.
ImU32 this_row_colour() {
    const ImU32 base = ImGui::GetColorU32(ImGuiCol_Header);
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const auto channel = static_cast<float>((base >> shift) & 0xFF);
        const auto scaled = static_cast<ImU32>(std::clamp(std::lround(channel * 0.55f), 0L, 255L));
        out |= scaled << shift;
    }
    return out;
}

// Cuts `text` at a code-point boundary so that it fits `width` with "…".
std::string fit(std::string_view text, float width) {
    if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        (void)text::decode_utf8(text, next);
        std::string candidate = out;
        candidate.append(text.substr(i, next - i));
        if (ImGui::CalcTextSize((candidate + "…").c_str()).x > width) break;
        out = std::move(candidate);
        i = next;
    }
    return out + "…";
}

// A table cell's text: in the body font when it fits the column, else in
// the small font, else cut with "…".
void cell(const Ui& ui, std::string_view text, float width, ImU32 colour = 0) {
    if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) {
        ui.plain(text, colour);
        return;
    }
    ui.push_font(ui.fonts().small);
    if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) {
        ui.plain(text, colour);
        ui.pop_font();
        return;
    }
    ui.pop_font();
    ui.plain(fit(text, width), colour);
}

struct Columns {
    float name, mac, model, state;  // x offsets from the row's left edge
    float name_width;
};

Columns columns(float available) {
    const float inner = available - 2 * kRowInset;
    const float name_width =
        std::max(120.0f, inner - kMacWidth - kModelWidth - kStateWidth - 3 * kColumnGap);
    Columns c{};
    c.name_width = name_width;
    c.name = kRowInset;
    c.mac = c.name + name_width + kColumnGap;
    c.model = c.mac + kMacWidth + kColumnGap;
    c.state = c.model + kModelWidth + kColumnGap;
    return c;
}

}  // namespace

void device_list_section(const Ui& ui, GuiApp& app) {
    // Scan button, spinner, scan error.
    ImGui::BeginDisabled(app.session.scanning());
    if (button(app.session.scanning() ? "Поиск…" : "Сканировать")) app.session.start_scan();
    ImGui::EndDisabled();
    if (app.session.scanning()) {
        ImGui::SameLine();
        ui.spinner();
    }
    if (app.session.scan_error()) {
        ImGui::SameLine();
        ui.coloured(colour::red, *app.session.scan_error());
    }
    ui.small("Клик по строке подключает устройство.");

    if (app.session.devices().empty()) {
        ui.weak(app.session.scanning() ? "Ищем рядом…" : "Ничего не найдено. Включите наушники и повторите поиск.");
        return;
    }
    const bool busy = app.session.connecting_or_connected();
    if (busy) ui.weak("Чтобы подключиться к другому устройству, сначала отключитесь.");

    // The rows may change the list (select, disconnect): draw from a copy.
    const std::vector<scan::FoundDevice> devices = app.session.devices();
    const Columns col = columns(ImGui::GetContentRegionAvail().x);
    const float line = ImGui::GetTextLineHeight();

    // Header row.
    {
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const char* titles[] = {"Устройство", "MAC", "Модель", "Состояние"};
        const float xs[] = {col.name, col.mac, col.model, col.state};
        for (int i = 0; i < 4; ++i) {
            ImGui::SetCursorScreenPos(ImVec2(origin.x + xs[i], origin.y));
            ui.plain(titles[i], colour::strong);
        }
    }

    const bool linked_status = std::holds_alternative<status::Connected>(app.session.status());
    const bool trying_status = std::holds_alternative<status::Connecting>(app.session.status());
    bool cross_clicked = false;
    std::optional<std::size_t> row_clicked;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const scan::FoundDevice& device = devices[i];
        const bool is_this = text::iequals_ascii(device.mac, app.session.mac_text);
        const bool linked = is_this && linked_status;
        const bool trying = is_this && trying_status;
        const bool online = linked || device.connected;

        ImGui::PushID(static_cast<int>(i));
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 row_min = ImGui::GetCursorScreenPos();
        const ImVec2 row_max(row_min.x + width, row_min.y + kRowHeight);
        // The row lets the "×" drawn over it take the mouse.
        if (ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight),
                                   static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_MouseButtonLeft) |
                                       static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap))) {
            row_clicked = i;
        }
        note_item(fmt::format("row {}", device.mac));
        ImGui::SetItemAllowOverlap();
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const bool hovered = ImGui::IsMouseHoveringRect(row_min, row_max) && ImGui::IsWindowHovered();
        if (is_this) {
            draw->AddRectFilled(row_min, row_max, this_row_colour(), 3.0f);
        } else if (hovered) {
            draw->AddRectFilled(row_min, row_max, ImGui::GetColorU32(ImGuiCol_HeaderHovered), 3.0f);
        }
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

        const float y = row_min.y + (kRowHeight - line) / 2;
        auto at = [&](float x) { ImGui::SetCursorScreenPos(ImVec2(row_min.x + x, y)); };

        at(col.name);
        if (online) {
            ui.plain(fit("● " + device.name, col.name_width), colour::online_green);
        } else {
            ui.plain(fit(device.name, col.name_width));
        }
        at(col.mac);
        ui.mono(device.mac);
        at(col.model);
        cell(ui, device.model ? protocol::short_name(*device.model) : std::string("не поддерживается"), kModelWidth);
        at(col.state);
        if (trying) {
            ui.plain("подключение…", colour::amber);
            ImGui::SameLine();
            if (small_button("×")) cross_clicked = true;
            ui.hover_text("Отменить подключение");
        } else if (!online) {
            ui.plain(device.paired ? "сопряжено" : "не сопряжено");
        } else {
            ui.plain("подключено", colour::online_green);
            if (linked) {
                ImGui::SameLine();
                if (small_button("×")) cross_clicked = true;
                ui.hover_text("Отключиться");
            }
        }
        ImGui::SetCursorScreenPos(after);
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 0));

    if (cross_clicked) {
        app.session.disconnect();
    } else if (row_clicked) {
        const scan::FoundDevice& device = devices[*row_clicked];
        const bool is_this = text::iequals_ascii(device.mac, app.session.mac_text);
        if (busy && !is_this) return;
        app.session.select_device(device);
        if (!app.session.connecting_or_connected()) app.session.connect();
    }
}

}  // namespace hushlink::ui
