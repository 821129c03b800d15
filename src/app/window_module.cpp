#include "app/window_module.hpp"

#include <string>

#include "app/module_loader.hpp"
#include "ui/window.hpp"

namespace hushlink::app {
namespace {

// Loaded once and kept: OpenGL drivers are not made to be unloaded.
Result<ui::OpenWindowEntry> load_module() {
    auto entry = load_module_entry("hushlink-window.so", ui::kOpenWindowEntry, "модуль окна не найден");
    if (!entry) return std::unexpected(ui::window_open_error(entry.error()));
    return reinterpret_cast<ui::OpenWindowEntry>(*entry);
}

}  // namespace

ui::WindowOpener window_module() {
    return [](const ui::WindowPrefs& prefs, ImGuiContext*& context) -> Result<std::unique_ptr<ui::WindowSurface>> {
        static const Result<ui::OpenWindowEntry> entry = load_module();
        if (!entry) return std::unexpected(entry.error());
        std::string error;
        ui::WindowSurface* surface = (*entry)(&prefs, &context, &error);
        if (surface == nullptr) return std::unexpected(Error(std::move(error)));
        return std::unique_ptr<ui::WindowSurface>(surface);
    };
}

}  // namespace hushlink::app
