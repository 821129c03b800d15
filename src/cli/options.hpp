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
#include "config/curves.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/command.hpp"

namespace hushlink::cli {

struct CliOptions {
    std::optional<protocol::Model> model;  // nullopt = automatic
    bool model_auto = false;               // the last --model was "auto" (not just no --model)
    // In the order the options were given, but for --curve: its command is
    // the saved curve's, which resolve_settings() looks up.
    std::vector<Command> settings;
    // All settings as typed, --curve included: the option's name without
    // "--" and its value (empty for --reset-buttons), for handing them on by name.
    std::vector<std::pair<std::string, std::string>> named_settings;
    // The saved equalizer curves: --save-curve (after the settings), --delete-curve, --list-curves.
    std::optional<std::string> save_curve;  // the name, trimmed
    std::vector<std::string> delete_curves;  // the names, trimmed
    bool list_curves = false;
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
// the option table. The value of "reset-buttons" is ignored; "curve" names
// one of `curves` (config::unknown_curve() otherwise). A name that is no
// setting fails with "неизвестная настройка «{}»".
Result<std::vector<Command>> parse_named_settings(const std::map<std::string, std::string>& named,
                                                  std::span<const config::SavedCurve> curves = {});

// The commands of the settings in the order given, each --curve the command
// of the curve of that name among `curves`; an unknown name is the usage
// error config::unknown_curve().
Result<std::vector<Command>> resolve_settings(const CliOptions& options, std::span<const config::SavedCurve> curves);

// The run asks nothing of a device: only curves listed or deleted.
bool curves_only(const CliOptions& options);

}  // namespace hushlink::cli
