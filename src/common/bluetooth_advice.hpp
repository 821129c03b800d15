#pragma once
// What the user is told when the machine, not the device, stands in the way:
// the same words whether the connection or the scan found it out.

#include <string_view>

namespace hushlink::advice {

inline constexpr std::string_view kNoAdapter =
    "Bluetooth-адаптер не найден; подключите адаптер и проверьте, что система его видит: bluetoothctl list";
inline constexpr std::string_view kAdapterOff =
    "Bluetooth-адаптер выключен; включите его: bluetoothctl power on (если он заблокирован: rfkill unblock "
    "bluetooth)";

}  // namespace hushlink::advice
