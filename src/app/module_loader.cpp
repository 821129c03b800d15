#include "app/module_loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace hushlink::app {

std::expected<void*, std::string> load_module_entry(const char* name, const char* entry, const std::string& missing) {
    std::error_code failed;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path dir = failed ? std::filesystem::path() : exe.parent_path();
    std::string why = missing;
    for (const std::filesystem::path& place : {dir / name, dir / HUSHLINK_MODULE_DIR / name}) {
        if (!std::filesystem::exists(place, failed)) continue;
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            why = error != nullptr ? error : place.string();
            continue;
        }
        if (void* address = ::dlsym(module, entry)) return address;
        why = std::string("нет входа ") + entry + " в " + place.string();
    }
    return std::unexpected(std::move(why));
}

}  // namespace hushlink::app
