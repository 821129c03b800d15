/*
 * Places the preferences file beside the configuration file and loads or saves it through
 * KeyValueFile. Without a configuration location, loading gives empty preferences and saving fails
 * with no_config_home.
 */
#include "config/preferences.hpp"

#include "config/config.hpp"

namespace hushlink::config {

std::optional<std::filesystem::path> preferences_path() {
    const auto config = config_path();
    if (!config) return std::nullopt;
    return config->parent_path() / "preferences";
}

Preferences load_preferences() {
    const auto path = preferences_path();
    if (!path) return {};
    return Preferences(KeyValueFile::load(*path, max_preferences_bytes));
}

Result<void> save_preferences(const Preferences& preferences) {
    const auto path = preferences_path();
    if (!path) return std::unexpected(no_config_home());
    return preferences.save(*path, Preferences::kHeader);
}

}  // namespace hushlink::config
