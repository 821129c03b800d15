// Fuzzes the option parser: the input is split at NUL bytes into arguments,
// which are made UTF-8 the way the entry point makes them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "common/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            args.push_back(hushlink::text::utf8_lossy(input.substr(start, i - start)));
            start = i + 1;
        }
    }

    auto options = hushlink::cli::parse_options(args);
    if (!options) {
        // Every usage error is a message the terminal can print.
        const std::string text = options.error().full_text();
        if (text.empty() || !hushlink::text::is_valid_utf8(text)) std::abort();
        return 0;
    }
    for (const auto& setting : options->settings) {
        if (!hushlink::is_settings_command(setting)) std::abort();
        if (hushlink::debug_text(setting).empty()) std::abort();
    }
    return 0;
}
