#include "app/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ui/window.hpp"

namespace hushlink::app {
namespace {

constexpr const char* kModuleName = "hushlink-window.so";

// Loaded once and kept: OpenGL drivers are not made to be unloaded.
Result<ui::OpenWindowEntry> load_module() {
    std::error_code failed;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path dir = failed ? std::filesystem::path() : exe.parent_path();
    std::string why = "модуль окна не найден";
    for (const std::filesystem::path& place : {dir / kModuleName, dir / HUSHLINK_MODULE_DIR / kModuleName}) {
        if (!std::filesystem::exists(place, failed)) continue;
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            why = error != nullptr ? error : place.string();
            continue;
        }
        if (void* entry = ::dlsym(module, ui::kOpenWindowEntry)) return reinterpret_cast<ui::OpenWindowEntry>(entry);
        why = std::string("нет входа модуля окна в ") + place.string();
    }
    return std::unexpected(ui::window_open_error(why));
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
