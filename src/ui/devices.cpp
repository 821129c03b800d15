// The device list: scan button, the table of found devices and the per-row
// cancel/disconnect buttons.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/text.hpp"
#include "ui/keyboard.hpp"
#include "ui/scale.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

// Points. The table's columns: their full widths where the area allows,
// down to what their texts need where it does not.
constexpr float kNameMinWidth = 120.0f;
constexpr float kMacWidth = 165.0f;
constexpr float kModelWidth = 110.0f;
constexpr float kStateWidth = 150.0f;
constexpr float kColumnGap = 14.0f;
constexpr float kRowHeight = 22.0f;
constexpr float kRowInset = 6.0f;
constexpr float kOutline = 1.0f;
constexpr float kRounding = 3.0f;
constexpr const char* kMacSample = "00:00:00:00:00:00";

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

// The narrowest the MAC and state columns may be: their widest texts.
struct ColumnMinimum {
    float mac = 0.0f;
    float state = 0.0f;
};

ColumnMinimum column_minimum(const Ui& ui) {
    ColumnMinimum m;
    ui.push_font(ui.fonts().mono);
    m.mac = ImGui::CalcTextSize(kMacSample).x;
    ui.pop_font();
    const float cross = ImGui::CalcTextSize("×").x + 2 * ImGui::GetStyle().FramePadding.x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    for (const char* text : {"подключение…", "подключено"}) {
        m.state = std::max(m.state, ImGui::CalcTextSize(text).x + gap + cross);
    }
    m.state = std::max(m.state, ImGui::CalcTextSize("не сопряжено").x);
    return m;
}

float fixed_widths(float mac, float state) {
    return mac + pt(kModelWidth) + state + 3 * pt(kColumnGap) + 2 * pt(kRowInset);
}

Columns columns(const Ui& ui, float available) {
    // The MAC and state columns give way first, down to their texts; the
    // name column keeps its minimum and takes what is left.
    const ColumnMinimum least = column_minimum(ui);
    const float mac_full = std::max(pt(kMacWidth), least.mac);
    const float state_full = std::max(pt(kStateWidth), least.state);
    const float spare = available - pt(kNameMinWidth) - fixed_widths(least.mac, least.state);
    const float wanted = (mac_full - least.mac) + (state_full - least.state);
    const float share = wanted > 0.0f ? std::clamp(spare / wanted, 0.0f, 1.0f) : 1.0f;
    const float mac = least.mac + (mac_full - least.mac) * share;
    const float state = least.state + (state_full - least.state) * share;
    Columns c{};
    c.name_width = std::max(pt(kNameMinWidth), available - fixed_widths(mac, state));
    c.name = pt(kRowInset);
    c.mac = c.name + c.name_width + pt(kColumnGap);
    c.model = c.mac + mac + pt(kColumnGap);
    c.state = c.model + pt(kModelWidth) + pt(kColumnGap);
    return c;
}

}  // namespace

RowColours selected_row_colours() {
    // The selection colour at half its brightness, opaque: every text colour
    // of a row keeps 4.5:1 against it; the outline in the hovered colour
    // makes the row stand out as much as a hovered one.
    const ImVec4 header = ImGui::GetStyleColorVec4(ImGuiCol_Header);
    const ImVec4 hovered = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
    return RowColours{
        .fill = ImGui::GetColorU32(ImVec4(header.x * 0.5f, header.y * 0.5f, header.z * 0.5f, 1.0f)),
        .outline = ImGui::GetColorU32(ImVec4(hovered.x, hovered.y, hovered.z, 1.0f)),
    };
}

float device_table_min_width(const Ui& ui) {
    const ColumnMinimum least = column_minimum(ui);
    return pt(kNameMinWidth) + fixed_widths(least.mac, least.state);
}

void device_list_section(const Ui& ui, GuiApp& app) {
    // Scan button, spinner, scan error.
    ImGui::BeginDisabled(app.session.scanning());
    if (button(app.session.scanning() ? "Поиск…" : "Сканировать")) app.session.start_scan();
    ImGui::EndDisabled();
    if (app.session.scanning()) {
        ImGui::SameLine();
        ui.spinner();
    }
    // With nothing found the scan's reason takes the empty list's place: it
    // knows better than "nothing found" (no adapter, no BlueZ).
    const bool empty = app.session.devices().empty();
    const bool reason_in_list = empty && app.session.scan_error();
    if (app.session.scan_error() && !reason_in_list) {
        ImGui::SameLine();
        ui.coloured(colour::red, *app.session.scan_error());
    }
    ui.small("Клик по строке подключает устройство.");

    if (empty) {
        if (reason_in_list) {
            ui.coloured(colour::red, *app.session.scan_error());
        } else {
            ui.weak(app.session.scanning() ? "Ищем рядом…" : "Ничего не найдено. Включите наушники и повторите поиск.");
        }
        return;
    }
    const bool busy = app.session.connecting_or_connected();
    if (busy) ui.weak("Чтобы подключиться к другому устройству, сначала отключитесь.");

    // The rows may change the list (select, disconnect): draw from a copy.
    const std::vector<scan::FoundDevice> devices = app.session.devices();
    const Columns col = columns(ui, ImGui::GetContentRegionAvail().x);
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
    const auto* failed_status = std::get_if<status::Failed>(&app.session.status());
    bool cross_clicked = false;
    std::optional<std::size_t> row_clicked;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const scan::FoundDevice& device = devices[i];
        const bool is_this = text::iequals_ascii(device.mac, app.session.target_address());
        const bool linked = is_this && linked_status;
        const bool trying = is_this && trying_status;
        // The link to this device failed: its row says so as the header does,
        // whatever the last scan heard from BlueZ about it.
        const bool failed = is_this && failed_status != nullptr;
        const bool online = !failed && (linked || device.connected);

        ImGui::PushID(static_cast<int>(i));
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 row_min = ImGui::GetCursorScreenPos();
        const float height = std::max(pt(kRowHeight), ImGui::GetFrameHeight());
        const ImVec2 row_max(row_min.x + width, row_min.y + height);
        // The row lets the "×" drawn over it take the mouse.
        if (ImGui::InvisibleButton("##row", ImVec2(width, height),
                                   static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_MouseButtonLeft) |
                                       static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap))) {
            row_clicked = i;
        }
        note_item(fmt::format("row {}", device.mac));
        keyboard_control();
        ImGui::SetItemAllowOverlap();
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const bool hovered = ImGui::IsMouseHoveringRect(row_min, row_max) && ImGui::IsWindowHovered();
        if (is_this) {
            const RowColours colours = selected_row_colours();
            draw->AddRectFilled(row_min, row_max, colours.fill, pt(kRounding));
            draw->AddRect(row_min, row_max, colours.outline, pt(kRounding), 0, pt(kOutline));
        } else if (hovered) {
            draw->AddRectFilled(row_min, row_max, ImGui::GetColorU32(ImGuiCol_HeaderHovered), pt(kRounding));
        }
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

        const float y = row_min.y + (height - line) / 2;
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
        cell(ui, device.model ? protocol::short_name(*device.model) : std::string("не поддерживается"), pt(kModelWidth));
        at(col.state);
        if (trying) {
            ui.plain("подключение…", colour::amber);
            ImGui::SameLine();
            if (small_button("×")) cross_clicked = true;
            ui.hover_text("Отменить подключение");
        } else if (failed) {
            ui.plain("ошибка", colour::red);
            ui.hover_text(failed_status->error);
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
        const bool is_this = text::iequals_ascii(device.mac, app.session.target_address());
        if (busy && !is_this) return;
        app.session.select_device(device);
        if (!app.session.connecting_or_connected()) app.session.connect();
    }
}

}  // namespace hushlink::ui
