// The device summary, the service section and the packet-exchange panel.

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>

#include "common/text.hpp"
#include "protocol/battery.hpp"
#include "common/battery_look.hpp"
#include "ui/keyboard.hpp"
#include "ui/scale.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

namespace {

constexpr const char* kDash = "—";
constexpr const char* kCharging = "заряжается";
constexpr float kBatteryBarWidth = 110.0f;  // points
constexpr float kBatteryGap = 10.0f;        // points between the two batteries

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

// All eight gesture assignments go at once: the reset asks first. "Отмена"
// has the keyboard's focus, and Esc cancels as well.
constexpr const char* kResetButtonsPopup = "reset_buttons";

void reset_buttons_modal(const Ui& ui, GuiApp& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupModal(kResetButtonsPopup, nullptr, kFlags)) return;
    ui.plain("Сбросить все назначения кнопок?");
    ui.space(8);
    if (button("Сбросить")) {
        app.log("Сброс назначений кнопок");
        app.send(cmd::ResetButtons{});
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Отмена") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::SetItemDefaultFocus();
    ImGui::EndPopup();
}

}  // namespace

float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           2 * ImGui::GetStyle().FramePadding.x;
}

ImU32 battery_fill_colour(std::uint8_t percent) {
    // The tray icon's colour at half its brightness: the same green, amber
    // and red at the same levels, dark enough for the text over it.
    const std::uint32_t argb = bar_colour(battery_look(percent, false));
    auto half = [&](int shift) { return static_cast<std::uint8_t>(((argb >> shift) & 0xFF) / 2); };
    return rgb(half(16), half(8), half(0));
}

float battery_row_width(std::string_view label, std::optional<std::uint8_t> percent, bool charging) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = 0.0f;
    if (!label.empty()) width += ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + spacing;
    width += percent ? pt(kBatteryBarWidth) : ImGui::CalcTextSize(kDash).x;
    if (charging) width += spacing + ImGui::CalcTextSize(kCharging).x;
    return width;
}

void battery_row(const Ui& ui, std::string_view label, std::optional<std::uint8_t> percent, bool charging) {
    if (!label.empty()) {
        ui.plain(label);
        ImGui::SameLine();
    }
    if (percent) {
        const float fraction = std::min(1.0f, static_cast<float>(*percent) / 100.0f);
        const std::string text = fmt::format("{}%", *percent);
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, battery_fill_colour(*percent));
        // An empty battery has no fill to colour: the whole bar takes the red
        // of 10 %, as the tray icon's case does.
        const bool empty = *percent == 0;
        if (empty) ImGui::PushStyleColor(ImGuiCol_FrameBg, battery_fill_colour(*percent));
        ImGui::ProgressBar(fraction, ImVec2(pt(kBatteryBarWidth), 0.0f), "");
        ImGui::PopStyleColor(empty ? 2 : 1);
        ImGui::RenderTextClipped(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text.c_str(), nullptr, nullptr,
                                 ImVec2(0.5f, 0.5f));
    } else {
        ui.plain(kDash);
    }
    if (charging) {
        ImGui::SameLine();
        ui.plain(kCharging, colour::status_green);
        note_item(kCharging);
    }
}

std::string elapsed_text(std::chrono::seconds span) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes < 1) return fmt::format("{} с", span.count());
    if (minutes < 60) return fmt::format("{} мин", minutes);
    return fmt::format("{} ч {} мин", minutes / 60, minutes % 60);
}

void battery_history_plot(const Ui& ui, const std::vector<session::BatteryPoint>& history, bool two) {
    const float kHeight = pt(56.0f);
    const float width = std::min(pt(320.0f), std::max(pt(120.0f), ImGui::GetContentRegionAvail().x));
    constexpr std::array<ImU32, 2> kTwo = {colour::log_sent, colour::amber};
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + kHeight);
    ImGui::Dummy(ImVec2(width, kHeight));
    note_item("battery_history");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), pt(3));
    for (const float level : {0.2f, 0.5f}) {
        const float y = max.y - level * kHeight;
        draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), ImGui::GetColorU32(ImGuiCol_Separator));
    }

    // Before the first report the frame holds the plot's place; one report
    // is a level held from then on.
    if (history.empty()) {
        ui.push_font(ui.fonts().small);
        ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
        ui.pop_font();
        return;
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
            const float x = min.x + std::chrono::duration<float>(point.at - first).count() / span * (width - pt(4)) + pt(2);
            const float y = max.y - pt(2) - static_cast<float>(*point.levels[b]) / 100.0f * (kHeight - pt(4));
            const ImVec2 at(x, y);
            if (previous) {
                // The level holds until the next report, then steps.
                draw->AddLine(*previous, ImVec2(x, previous->y), line_colour, pt(2));
                draw->AddLine(ImVec2(x, previous->y), at, line_colour, pt(2));
            } else {
                draw->AddCircleFilled(at, pt(2), line_colour);
            }
            previous = at;
        }
        if (previous) draw->AddLine(*previous, ImVec2(max.x - pt(2), previous->y), line_colour, pt(2));
    }

    // The caption: which line is which earbud, and the span once there is one.
    ui.push_font(ui.fonts().small);
    if (two) {
        ui.plain("Л", kTwo[0]);
        ImGui::SameLine();
        ui.plain("П", kTwo[1]);
    }
    if (history.size() >= 2) {
        if (two) ImGui::SameLine();
        ui.plain(fmt::format("за {}", elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(
                                          history.back().at - history.front().at))));
    } else if (!two) {
        ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
    }
    ui.pop_font();
}

void device_info_section(const Ui& ui, const protocol::DeviceState& state,
                         const std::vector<session::BatteryPoint>& history) {
    const protocol::Capabilities caps = protocol::capabilities(state.model);
    const bool speaker = caps.speaker;
    ui.heading(protocol::display_name(state.model));

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, pt(8.0f, 2.5f));
    if (ImGui::BeginTable("device_info", 2, ImGuiTableFlags_SizingFixedFit)) {
        // The values take the rest of the width and wrap inside it.
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        grid_row(ui, "Батарея:", [&] {
            if (caps.batteries < 2) {
                battery_row(ui, "", state.battery1, state.charging1);
            } else {
                battery_row(ui, "Л", state.battery1, state.charging1);
                // The right earbud goes under the left one where both do not fit.
                const float gap = ImGui::GetStyle().ItemSpacing.x + pt(kBatteryGap);
                const float right = ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x;
                const float needed = gap + battery_row_width("П", state.battery2, state.charging2);
                if (ImGui::GetItemRectMax().x + needed <= right) ImGui::SameLine(0.0f, gap);
                battery_row(ui, "П", state.battery2, state.charging2);
            }
        });
        // The plot's row is there from the start, so nothing below it moves when the levels change.
        grid_row(ui, "Заряд за сеанс:",
                 [&] { battery_history_plot(ui, history, caps.batteries == 2); });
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

SettingsLine settings_line(const protocol::Capabilities& caps) {
    if (!caps.writable) return SettingsLine::ReadOnly;
    if (caps.presets != protocol::PresetTable::None && !caps.has_settings_beside_equalizer()) {
        return SettingsLine::EqualizerOnly;
    }
    return SettingsLine::None;
}

void service_section(const Ui& ui, GuiApp& app, const protocol::DeviceState& state, bool with_note) {
    const protocol::ModelInfo& info = protocol::info(state.model);
    const protocol::Capabilities caps = protocol::capabilities(state.model);
    if (button("Обновить состояние")) app.send(cmd::Refresh{});
    if (caps.has_buttons()) {
        ImGui::SameLine();
        ImGui::BeginDisabled(!caps.writable);
        if (button("Сбросить кнопки")) ImGui::OpenPopup(kResetButtonsPopup);
        ImGui::EndDisabled();
        reset_buttons_modal(ui, app);
    }
    ui.small(fmt::format("Пакет состояния: {} байт · UUID {}", state.raw.size(), protocol::service_uuid(state.model)));
    ui.small(fmt::format("Модель: {} · {}", info.id, protocol::display_text(info.support)));
    // The link itself, for the curious: the header and the tooltip leave it out.
    if (const auto* connected = std::get_if<session::status::Connected>(&app.session.status())) {
        const std::string channel = fmt::format("RFCOMM-канал {}", connected->channel);
        ui.small(app.session.address().empty() ? channel : fmt::format("Адрес: {} · {}", app.session.address(), channel));
    }
    if (with_note && !info.note.empty()) ui.weak(info.note);
}

namespace {

// The end of the longest run of characters from `s` that fits `width`; one
// character at least.
const char* fill_row(const ImFont& font, float scale, const char* s, const char* end, float width) {
    float x = 0.0f;
    const char* p = s;
    while (p < end) {
        unsigned int c = 0;
        const int bytes = ImTextCharFromUtf8(&c, p, end);
        const float advance = font.GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        if (p > s && x + advance > width) break;
        x += advance;
        p += bytes > 0 ? bytes : 1;
    }
    return p;
}

}  // namespace

// ImGuiTextFilter reads the field ("a,b" either word, "-c" not c); its own
// match compares ASCII letters only, so a line is matched here with every
// letter in lower case, Cyrillic too.
FilterTerms::FilterTerms(const ImGuiTextFilter& filter) {
    for (const ImGuiTextFilter::ImGuiTextRange& range : filter.Filters) {
        if (range.empty()) continue;
        const std::string_view term(range.b, static_cast<std::size_t>(range.e - range.b));
        if (term.front() == '-') {
            if (term.size() > 1) excluded_.push_back(text::to_lower_unicode(term.substr(1)));
        } else {
            wanted_.push_back(text::to_lower_unicode(term));
        }
    }
}

bool FilterTerms::passes(std::string_view line) const {
    if (wanted_.empty() && excluded_.empty()) return true;
    const std::string lower = text::to_lower_unicode(line);
    auto has = [&](const std::string& term) { return lower.find(term) != std::string::npos; };
    if (std::any_of(excluded_.begin(), excluded_.end(), has)) return false;
    return wanted_.empty() || std::any_of(wanted_.begin(), wanted_.end(), has);
}

void update_log_view(LogView& view, const session::PacketLog& log, const ImGuiTextFilter& filter, bool hide_quiet,
                     float width) {
    const ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const std::string_view filter_text(filter.InputBuf);
    if (view.revision == log.revision() && view.filter == filter_text && view.hide_quiet == hide_quiet &&
        view.width == width && view.font == font && view.font_size == size) {
        return;
    }
    view.revision = log.revision();
    view.filter = filter_text;
    view.hide_quiet = hide_quiet;
    view.width = width;
    view.font = font;
    view.font_size = size;
    view.rows.clear();
    view.lines.clear();

    const float scale = size / font->FontSize;
    const FilterTerms terms(filter);
    const auto& lines = log.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const session::LogLine& line = lines[i];
        if (hide_quiet && session::quiet_poll(line.kind)) continue;
        if (!terms.passes(line.text)) continue;
        const char* begin = line.text.data();
        const char* end = begin + line.text.size();
        view.lines.push_back(static_cast<std::uint32_t>(i));
        // A frame's hex fills every row to the edge; a message wraps at its
        // spaces as ImGui wraps text (a word longer than a row is cut anywhere).
        const bool frame = line.kind != session::LineKind::Message;
        const char* s = begin;
        do {
            const char* cut = frame ? fill_row(*font, scale, s, end, width)
                                    : font->CalcWordWrapPositionA(scale, s, end, width);
            if (cut <= s) cut = fill_row(*font, scale, s, end, 0.0f);  // one character at least
            view.rows.push_back(LogRow{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(s - begin),
                                       static_cast<std::uint32_t>(cut - begin)});
            s = cut;
            while (s < end && *s == ' ') ++s;  // a row does not start with the space it was cut at
        } while (s < end);
    }
}

void exchange_panel(const Ui& ui, GuiApp& app, WindowShell& shell) {
    const session::PacketLog& log = app.session.packet_log();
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
        std::string shown;
        for (std::size_t i = 0; i < app.log_view.lines.size(); ++i) {
            if (i > 0) shown += '\n';
            shown += log.lines()[app.log_view.lines[i]].text;
        }
        shell.set_clipboard(shown);
    }
    ui.hover_text("Копирует показанные строки: с учётом фильтра и скрытых опросов");
    const ImGuiStyle& style = ImGui::GetStyle();
    auto checkbox_width = [&](const char* label) {
        return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    };
    ui.wrap_same_line(checkbox_width("Автопрокрутка"));
    checkbox("Автопрокрутка", &app.autoscroll);
    checkbox("Скрывать опросы без изменений", &app.hide_quiet_polls);
    ui.hover_text(
        "Каждые 2 секунды программа запрашивает состояние наушников. Когда ответ тот же, что и в прошлый раз, "
        "запрос и ответ не показываются и первыми уходят из журнала, когда в нём 600 строк.");

    // The filter: ImGuiTextFilter's syntax ("a,b" either, "-c" not c).
    if (app.focus_log_filter) {
        ImGui::SetKeyboardFocusHere();
        app.focus_log_filter = false;
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##log_filter", "фильтр: слово, -исключить",
                                 app.log_filter.InputBuf, IM_ARRAYSIZE(app.log_filter.InputBuf))) {
        app.log_filter.Build();
    }
    note_item("log_filter");
    keyboard_control(ControlKind::Typed);
    if (!ImGui::IsItemActive()) {
        ui.hover_text("Показывает строки с любым из слов через запятую; слово с «-» впереди убирает строки с ним.");
    }

    // The rows are made in the mono font for the log area's width (less its scrollbar).
    ui.push_font(ui.fonts().mono);
    const float width = ImGui::GetContentRegionAvail().x - style.ScrollbarSize;
    update_log_view(app.log_view, log, app.log_filter, app.hide_quiet_polls, std::max(width, pt(40)));
    ui.pop_font();
    const LogView& view = app.log_view;

    const std::string_view legend = "кадры целиком в hex, → — отправка, ← — приём";
    if (view.lines.size() == log.size()) {
        ui.small(fmt::format("{} строк · {}", log.size(), legend));
    } else {
        ui.small(fmt::format("{} строк, показано {} · {}", log.size(), view.lines.size(), legend));
    }
    ImGui::Separator();

    ImGui::BeginChild("exchange_log", ImVec2(0, 0), false);
    if (log.empty()) {
        ui.weak("пока пусто");
    } else {
        ui.push_font(ui.fonts().mono);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(view.rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const LogRow& row = view.rows[static_cast<std::size_t>(i)];
                const std::string& text = log.lines()[row.line].text;
                ui.plain(std::string_view(text).substr(row.begin, row.end - row.begin), log_line_colour(text));
                note_item("log_row");
            }
        }
        clipper.End();
        ui.pop_font();
    }
    // Follow the end while autoscroll is on and the view was at the end when rows came.
    const bool new_rows = view.rows.size() != app.log_view.followed_rows;
    if (app.autoscroll && new_rows && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    app.log_view.followed_rows = view.rows.size();
    ImGui::EndChild();
}

}  // namespace hushlink::ui
