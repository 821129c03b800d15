#pragma once
// The process entry: parse, then print help, print the version, open the
// window, list the models or run the terminal mode. Returns the exit code.

#include <functional>
#include <string>

#include "cli/options.hpp"
#include "common/error.hpp"

namespace hushlink::cli {

// The two long-running modes, plugged in by the executable so that each
// executable can wire its own seams (real Bluetooth or an emulated device).
// An empty function is a mode this build lacks.
struct Modes {
    std::function<Result<void>(const CliOptions&)> run_terminal;
    std::function<Result<void>(const CliOptions&)> run_window;
    // The text of --help; empty: help_text().
    std::function<std::string()> help;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitRuntimeError = 1;
inline constexpr int kExitUsageError = 2;

int run_main(int argc, char** argv, const Modes& modes);

}  // namespace hushlink::cli
