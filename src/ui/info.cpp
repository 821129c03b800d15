// The device summary, the service section and the packet-exchange panel.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "protocol/battery.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

constexpr const char* kDash = "—";

bool is_speaker(const protocol::ModelInfo& info) { return info.family == protocol::Family::Speaker; }

std::string_view or_dash(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view(kDash);
}

// One row of the device_info grid: the name in the first column, the value
// drawn by `value` in the second.
template <class F>
void grid_row(const Ui& ui, std::string_view name, F&& value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ui.plain(name);
    ImGui::TableSetColumnIndex(1);
    ImGui::AlignTextToFramePadding();
    value();
}

}  // namespace

float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           2 * ImGui::GetStyle().FramePadding.x;
}

void battery_row(const Ui& ui, std::string_view label, std::optional<std::uint8_t> percent, bool charging) {
    if (!label.empty()) {
        ui.plain(label);
        ImGui::SameLine();
    }
    if (percent) {
        const float fraction = std::min(1.0f, static_cast<float>(*percent) / 100.0f);
        const std::string text = fmt::format("{}%", *percent);
        // A muted fill with the text centred keeps the number readable at any level.
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(62, 128, 88, 255));
        ImGui::ProgressBar(fraction, ImVec2(110.0f, 0.0f), "");
        ImGui::PopStyleColor();
        ImGui::RenderTextClipped(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text.c_str(), nullptr, nullptr,
                                 ImVec2(0.5f, 0.5f));
    } else {
        ui.plain(kDash);
    }
    if (charging) {
        ImGui::SameLine();
        ui.plain("заряжается", colour::status_green);
    }
}

std::string elapsed_text(std::chrono::seconds span) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes < 1) return fmt::format("{} с", span.count());
    if (minutes < 60) return fmt::format("{} мин", minutes);
    return fmt::format("{} ч {} мин", minutes / 60, minutes % 60);
}

void battery_history_plot(const Ui& ui, const std::vector<session::BatteryPoint>& history, bool two) {
    constexpr float kHeight = 56.0f;
    constexpr float kMaxWidth = 320.0f;
    constexpr std::array<ImU32, 2> kTwo = {colour::log_sent, colour::amber};
    const float width = std::min(kMaxWidth, std::max(120.0f, ImGui::GetContentRegionAvail().x));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + kHeight);
    ImGui::Dummy(ImVec2(width, kHeight));
    note_item("battery_history");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
    for (const float level : {0.2f, 0.5f}) {
        const float y = max.y - level * kHeight;
        draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), ImGui::GetColorU32(ImGuiCol_Separator));
    }

    const auto first = history.front().at;
    const float span = std::max(1.0f, std::chrono::duration<float>(history.back().at - first).count());
    const std::size_t lines = two ? 2 : 1;
    for (std::size_t b = 0; b < lines; ++b) {
        const ImU32 line_colour = two ? kTwo[b] : colour::status_green;
        std::optional<ImVec2> previous;
        for (const session::BatteryPoint& point : history) {
            if (!point.levels[b]) {
                previous.reset();  // an unknown level breaks the line
                continue;
            }
            const float x = min.x + std::chrono::duration<float>(point.at - first).count() / span * (width - 4) + 2;
            const float y = max.y - 2 - static_cast<float>(*point.levels[b]) / 100.0f * (kHeight - 4);
            const ImVec2 at(x, y);
            if (previous) {
                // The level holds until the next report, then steps.
                draw->AddLine(*previous, ImVec2(x, previous->y), line_colour, 2.0f);
                draw->AddLine(ImVec2(x, previous->y), at, line_colour, 2.0f);
            } else {
                draw->AddCircleFilled(at, 2.0f, line_colour);
            }
            previous = at;
        }
        if (previous) draw->AddLine(*previous, ImVec2(max.x - 2, previous->y), line_colour, 2.0f);
    }

    ui.push_font(ui.fonts().small);
    if (two) {
        ui.plain("Л", kTwo[0]);
        ImGui::SameLine();
        ui.plain("П", kTwo[1]);
        ImGui::SameLine();
    }
    ui.plain(fmt::format("за {}", elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(
                                      history.back().at - history.front().at))));
    ui.pop_font();
}

void device_info_section(const Ui& ui, const protocol::DeviceState& state,
                         const std::vector<session::BatteryPoint>& history) {
    const protocol::ModelInfo& info = protocol::info(state.model);
    const bool speaker = is_speaker(info);
    ui.heading(protocol::display_name(state.model));

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 2.5f));
    if (ImGui::BeginTable("device_info", 2, ImGuiTableFlags_SizingFixedFit)) {
        grid_row(ui, "Батарея:", [&] {
            if (speaker) {
                battery_row(ui, "", state.battery1, state.charging1);
            } else {
                battery_row(ui, "Л", state.battery1, state.charging1);
                ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 10.0f);
                battery_row(ui, "П", state.battery2, state.charging2);
            }
        });
        if (history.size() >= 2) {
            grid_row(ui, "Заряд за сеанс:",
                     [&] { battery_history_plot(ui, history, protocol::has_two_batteries(state.model)); });
        }
        grid_row(ui, "Прошивка:", [&] {
            if (speaker) {
                ui.plain(or_dash(state.firmware1));
            } else {
                ui.plain(fmt::format("{} / {}", or_dash(state.firmware1), or_dash(state.firmware2)));
            }
        });
        grid_row(ui, "Серийный номер:", [&] {
            if (state.serial.empty()) {
                ui.plain(kDash);
            } else {
                ui.mono(state.serial);
            }
        });
        if (speaker) {
            grid_row(ui, "Громкость:",
                     [&] { ui.plain(state.volume ? std::to_string(*state.volume) : std::string(kDash)); });
        } else {
            grid_row(ui, "TWS:", [&] { ui.plain(state.tws_both ? "оба наушника" : "один наушник"); });
            grid_row(ui, "Основной наушник:", [&] { ui.plain(state.host_left ? "левый" : "правый"); });
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void service_section(const Ui& ui, GuiApp& app, const protocol::DeviceState& state) {
    const protocol::ModelInfo& info = protocol::info(state.model);
    if (button("Обновить состояние")) app.send(cmd::Refresh{});
    ImGui::SameLine();
    const bool settable =
        (info.support == protocol::Support::Full || info.support == protocol::Support::Experimental) &&
        !is_speaker(info);
    ImGui::BeginDisabled(!settable);
    if (button("Сбросить кнопки")) {
        app.log("Сброс назначений кнопок");
        app.send(cmd::ResetButtons{});
    }
    ImGui::EndDisabled();
    ui.small(fmt::format("Пакет состояния: {} байт · UUID {}", state.raw.size(), protocol::service_uuid(state.model)));
    ui.small(fmt::format("Модель: {} · {}", info.id, protocol::display_text(info.support)));
    if (!info.note.empty()) ui.weak(info.note);
}

void exchange_panel(const Ui& ui, GuiApp& app, WindowShell& shell) {
    // Title and "Закрыть".
    ui.push_font(ui.fonts().heading);
    ImGui::AlignTextToFramePadding();
    ui.plain("Протокол обмена", colour::strong);
    ui.pop_font();
    ui.align_right(button_width("Закрыть"));
    if (button("Закрыть")) app.protocol_panel_shown = false;

    // Clear, copy, autoscroll (a wrapping row).
    if (button("Очистить")) app.session.clear_log();
    ui.wrap_same_line(button_width("Копировать"));
    if (button("Копировать")) {
        std::string all;
        for (std::size_t i = 0; i < app.session.log_lines().size(); ++i) {
            if (i > 0) all += '\n';
            all += app.session.log_lines()[i];
        }
        shell.set_clipboard(all);
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    ui.wrap_same_line(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                      ImGui::CalcTextSize("Автопрокрутка").x);
    checkbox("Автопрокрутка", &app.autoscroll);

    ui.small(fmt::format("{} строк · кадры целиком в hex, → — отправка, ← — приём", app.session.log_lines().size()));
    ImGui::Separator();

    ImGui::BeginChild("exchange_log", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    if (app.session.log_lines().empty()) {
        ui.weak("пока пусто");
    } else {
        ui.push_font(ui.fonts().mono);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(app.session.log_lines().size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = app.session.log_lines()[static_cast<std::size_t>(i)];
                ui.plain(line, log_line_colour(line));
            }
        }
        clipper.End();
        ui.pop_font();
    }
    // Follow the end while autoscroll is on and the view was at the end.
    if (app.autoscroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace hushlink::ui
