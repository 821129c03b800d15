#pragma once
// The command-line options: the record and its parser.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/command.hpp"

namespace hushlink::cli {

struct CliOptions {
    std::optional<protocol::Model> model;  // nullopt = automatic
    bool model_auto = false;               // the last --model was "auto" (not just no --model)
    std::vector<Command> settings;         // in the order the options were given
    std::optional<std::string> mac;        // kept exactly as typed
    std::optional<std::uint8_t> channel;   // nullopt = search
    bool cli = false;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool watch = false;
    bool dump = false;
    bool list_models = false;
    bool hidden = false;  // the window starts hidden in the tray
    friend bool operator==(const CliOptions&, const CliOptions&) = default;
};

// Reads the arguments after the program name. The first error ends parsing;
// its message is the usage error the entry point prints.
Result<CliOptions> parse_options(std::span<const std::string> args);

}  // namespace hushlink::cli
