// Fuzzes the device state as the terminal mode reads it from the window's
// State property: any text is parsed as JSON, and an object goes through the
// state decoder. A decoded state must come out the ways the terminal prints
// it (the printout, --json, --waybar), and its JSON must decode again to a
// state with the same JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "state_json/json.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hushlink;
    const auto object = state_json::Json::parse(data, data + size, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return 0;

    const auto state = state_json::state_from_json(object);
    if (!state) {
        // Every refusal is a message the terminal can print.
        const std::string text = state.error().full_text();
        check(!text.empty() && text::is_valid_utf8(text));
        return 0;
    }
    const std::string printed = cli::state_text(*state, false);
    check(text::is_valid_utf8(printed));
    const state_json::Json json = state_json::state_to_json(*state);
    check(text::is_valid_utf8(state_json::json_line(json)));
    check(text::is_valid_utf8(state_json::json_line(state_json::waybar_json(*state))));

    // What the window publishes decodes to a state that publishes the same
    // (the input itself may carry keys its model's layout has not, which the
    // JSON then leaves out).
    const auto again = state_json::state_from_json(json);
    check(again.has_value());
    check(state_json::state_to_json(*again) == json);
    return 0;
}
