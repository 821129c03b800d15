#include "app/window_module.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app/module_loader.hpp"
#include "ui/window.hpp"

namespace hushlink::app {
namespace {

Result<ui::OpenWindowEntry> load_module() {
    auto entry = load_module_entry("hushlink-window.so", ui::kOpenWindowEntry, "модуль окна не найден");
    if (!entry) return std::unexpected(ui::window_open_error(entry.error()));
    return reinterpret_cast<ui::OpenWindowEntry>(*entry);
}

}  // namespace

ui::WindowOpener window_module() {
    // Loaded once and kept: OpenGL drivers are not made to be unloaded. A
    // load that failed is tried again at the next opening, so a module that
    // a package upgrade has finished writing meanwhile brings the window back.
    auto loaded = std::make_shared<std::optional<ui::OpenWindowEntry>>();
    return [loaded](const ui::WindowPrefs& prefs, ImGuiContext*& context) -> Result<std::unique_ptr<ui::WindowSurface>> {
        if (!*loaded) {
            auto entry = load_module();
            if (!entry) return std::unexpected(entry.error());
            *loaded = *entry;
        }
        std::string error;
        ui::WindowSurface* surface = (**loaded)(&prefs, &context, &error);
        if (surface == nullptr) return std::unexpected(Error(std::move(error)));
        return std::unique_ptr<ui::WindowSurface>(surface);
    };
}

}  // namespace hushlink::app
