// "Программа": the program's own switches and its end, for every desktop:
// a tray host without a menu (swaybar) or no tray at all leaves the window
// as the only place to reach them.

#include "ui/program.hpp"

#include <fmt/format.h>

#include "ui/app.hpp"
#include "ui/sections.hpp"
#include "ui/widgets.hpp"

namespace hushlink::ui {

void program_section(const Ui& ui, GuiApp& app, WindowShell& shell) {
    for (const ProgramSwitch& entry : app.program_switches()) {
        bool on = entry.on;
        ImGui::BeginDisabled(entry.unavailable.has_value());
        if (checkbox(entry.label.c_str(), &on)) app.set_program_switch(entry.id, on);
        ImGui::EndDisabled();
        if (entry.unavailable) {
            ImGui::SameLine();
            ui.weak(fmt::format("({})", *entry.unavailable));
        }
    }
    ui.space(4);
    if (button("Выход")) app.quit(shell);
    ui.hover_text("Завершить программу и отключиться (Ctrl+Q)");
}

}  // namespace hushlink::ui
