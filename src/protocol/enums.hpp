#pragma once
// The small enumerations shared by the device state and the settings commands.
// Their numeric values are the values the device reports in its state packet.

#include <cstdint>
#include <string_view>

namespace hushlink {

enum class Side : std::uint8_t { Left = 0, Right = 1 };
enum class Press : std::uint8_t { Single = 0, Double = 1, Triple = 2, Long = 3 };
enum class Ambient : std::uint8_t { NoiseCanceling = 0, Transparency = 1, Normal = 2 };
enum class AncMode : std::uint8_t { Manual = 0, Adaptive = 1, MultiScene = 2 };
enum class Scene : std::uint8_t { Transport = 0, Outdoor = 1, Indoor = 2, Custom = 3 };

// Display texts ("Л", "2 нажатия", "Прозрачность", …).
std::string_view display_text(Side v);
std::string_view display_text(Press v);
std::string_view display_text(Ambient v);
std::string_view display_text(AncMode v);
std::string_view display_text(Scene v);

// Variant names as the debug text of a command writes them ("Left", "Transparency", …).
std::string_view variant_name(Side v);
std::string_view variant_name(Press v);
std::string_view variant_name(Ambient v);
std::string_view variant_name(AncMode v);
std::string_view variant_name(Scene v);

}  // namespace hushlink
