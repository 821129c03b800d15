/*
 * Maps each enumerator to two strings: display_text gives the label shown to the user, and
 * variant_name gives the enumerator's own identifier, as debug text writes it. Each function is a
 * switch over every enumerator with no default. A value outside the enumerators, such as one cast
 * from a raw byte, falls through to an empty string_view. The returned views point at string
 * literals, so they stay valid for the whole program.
 */
#include "protocol/enums.hpp"

namespace hushlink {

std::string_view display_text(Side v) {
    switch (v) {
        case Side::Left: return "Л";
        case Side::Right: return "П";
    }
    // Reached only for a value with no enumerator, e.g. static_cast<Side>(2); the caller gets an
    // empty view, not an error.
    return {};
}

std::string_view display_text(Press v) {
    switch (v) {
        case Press::Single: return "1 нажатие";
        case Press::Double: return "2 нажатия";
        case Press::Triple: return "3 нажатия";
        case Press::Long: return "удержание";
    }
    return {};
}

std::string_view display_text(Ambient v) {
    switch (v) {
        case Ambient::NoiseCanceling: return "Шумоподавление";
        case Ambient::Transparency: return "Прозрачность";
        case Ambient::Normal: return "Обычный";
    }
    return {};
}

std::string_view display_text(AncMode v) {
    switch (v) {
        case AncMode::Manual: return "Ручной";
        case AncMode::Adaptive: return "Адаптивный";
        case AncMode::MultiScene: return "Мультисцена";
    }
    return {};
}

std::string_view display_text(Scene v) {
    switch (v) {
        case Scene::Transport: return "Транспорт";
        case Scene::Outdoor: return "Улица";
        case Scene::Indoor: return "Помещение";
        case Scene::Custom: return "Своя сцена";
    }
    return {};
}

// These spellings match the enumerator identifiers exactly, so debug text reads like the source.
std::string_view variant_name(Side v) {
    switch (v) {
        case Side::Left: return "Left";
        case Side::Right: return "Right";
    }
    return {};
}

std::string_view variant_name(Press v) {
    switch (v) {
        case Press::Single: return "Single";
        case Press::Double: return "Double";
        case Press::Triple: return "Triple";
        case Press::Long: return "Long";
    }
    return {};
}

std::string_view variant_name(Ambient v) {
    switch (v) {
        case Ambient::NoiseCanceling: return "NoiseCanceling";
        case Ambient::Transparency: return "Transparency";
        case Ambient::Normal: return "Normal";
    }
    return {};
}

std::string_view variant_name(AncMode v) {
    switch (v) {
        case AncMode::Manual: return "Manual";
        case AncMode::Adaptive: return "Adaptive";
        case AncMode::MultiScene: return "MultiScene";
    }
    return {};
}

std::string_view variant_name(Scene v) {
    switch (v) {
        case Scene::Transport: return "Transport";
        case Scene::Outdoor: return "Outdoor";
        case Scene::Indoor: return "Indoor";
        case Scene::Custom: return "Custom";
    }
    return {};
}

}  // namespace hushlink
