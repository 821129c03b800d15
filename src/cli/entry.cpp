#include "cli/entry.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/help.hpp"
#include "cli/models.hpp"
#include "common/text.hpp"
#include "transport/mac.hpp"

namespace hushlink::cli {

namespace {

Result<void> run_mode(const std::function<Result<void>(const CliOptions&)>& mode, const CliOptions& options,
                      const char* missing) {
    if (!mode) return std::unexpected(Error(missing));
    return mode(options);
}

}  // namespace

int run_main(int argc, char** argv, const Modes& modes) {
    // Writing into a closed pipe (`hushlink --help | head -1`) ends the process quietly.
    std::signal(SIGPIPE, SIG_DFL);

    std::vector<std::string> args;
    args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    // Arguments that are not UTF-8 are read with U+FFFD in place of the bad bytes.
    for (int i = 1; i < argc; ++i) args.push_back(text::utf8_lossy(argv[i]));

    auto options = parse_options(args);
    if (!options) {
        fmt::print(stderr, "ошибка: {}\nподсказка: hushlink --help\n", options.error().full_text());
        return kExitUsageError;
    }
    if (options->help) {
        if (modes.help) {
            fmt::print(stdout, "{}", modes.help());
        } else {
            print_help(stdout);
        }
        return kExitOk;
    }
    if (options->version) {
        print_version(stdout);
        return kExitOk;
    }

    // A bad address is a usage error in every mode, found before anything is
    // dialled or forwarded (the window hands its --mac to a running window
    // before it reads it).
    if (options->mac) {
        if (auto mac = transport::parse_mac(*options->mac); !mac) {
            fmt::print(stderr, "ошибка: {}\nподсказка: hushlink --help\n", mac.error().full_text());
            return kExitUsageError;
        }
    }

    Result<void> outcome;
    if (!options->cli) {
        outcome = run_mode(modes.run_window, *options, "графический интерфейс ещё не собран");
    } else if (options->list_models) {
        print_models(stdout);
        return kExitOk;
    } else {
        outcome = run_mode(modes.run_terminal, *options, "терминальный режим ещё не собран");
    }
    if (!outcome && outcome.error().kind() == ErrorKind::Usage) {
        std::fflush(stdout);
        fmt::print(stderr, "ошибка: {}\nподсказка: hushlink --help\n", outcome.error().full_text());
        return kExitUsageError;
    }
    if (!outcome) {
        std::fflush(stdout);
        fmt::print(stderr, "ошибка: {}\n", outcome.error().full_text());
        return kExitRuntimeError;
    }
    return kExitOk;
}

}  // namespace hushlink::cli
