#pragma once
// The hardware-free demo's scanner: after a short pause it reports one paired
// and connected device of the chosen model at 00:00:00:00:00:01, then ends.

#include <chrono>

#include "protocol/catalogue.hpp"
#include "scan/scanner.hpp"

namespace hushlink::emulator {

inline constexpr const char* kDemoDeviceMac = "00:00:00:00:00:01";

// The device is named "soundcore " and the model's short name ("soundcore P30i").
scan::ScanFunction demo_scan(protocol::Model model,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(300));

}  // namespace hushlink::emulator
