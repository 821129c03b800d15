// hushlink: the window by default, the terminal mode with --cli.

#include "cli/entry.hpp"
#include "cli/terminal.hpp"
#include "config/config.hpp"
#include "transport/dialer.hpp"

namespace {

using namespace hushlink;

// The real seams: RFCOMM sockets and the user's configuration file.
cli::Modes production_modes() {
    cli::Modes modes;
    modes.run_terminal = [](const cli::CliOptions& options) {
        return cli::run_cli(options, cli::TerminalPlatform{transport::rfcomm_dialer(), config::load_config});
    };
    return modes;
}

}  // namespace

int main(int argc, char** argv) { return cli::run_main(argc, argv, production_modes()); }
