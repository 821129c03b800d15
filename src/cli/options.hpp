#pragma once
// The command-line options: the record and its parser.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/command.hpp"

namespace hushlink::cli {

struct CliOptions {
    std::optional<protocol::Model> model;  // nullopt = automatic
    bool model_auto = false;               // the last --model was "auto" (not just no --model)
    std::vector<Command> settings;         // in the order the options were given
    // The same settings as typed: the option's name without "--" and its
    // value (empty for --reset-buttons), for handing them on by name.
    std::vector<std::pair<std::string, std::string>> named_settings;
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
    bool json = false;    // the terminal mode prints states as JSON lines
    bool waybar = false;  // the same, shaped for waybar's custom module
    friend bool operator==(const CliOptions&, const CliOptions&) = default;
};

// Reads the arguments after the program name. The first error ends parsing;
// its message is the usage error the entry point prints.
Result<CliOptions> parse_options(std::span<const std::string> args);

// The names of the settings options without their leading "--" ("preset",
// "anc", "reset-buttons", …), in the order of the option table: the order in
// which settings given without an order of their own are applied.
std::vector<std::string_view> setting_names();

// Settings given by name (as setting_names() lists them) and value, as the
// window's bus interface takes them: each value is read by its option's own
// grammar with the option's own messages; the commands come in the order of
// the option table. The value of "reset-buttons" is ignored. A name that is
// no setting fails with "неизвестная настройка «{}»".
Result<std::vector<Command>> parse_named_settings(const std::map<std::string, std::string>& named);

}  // namespace hushlink::cli
