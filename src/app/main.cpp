// hushlink: the window by default, the terminal mode with --cli.

#include "cli/entry.hpp"

namespace {

// The real seams: Bluetooth sockets and the user's configuration file.
hushlink::cli::Modes production_modes() {
    hushlink::cli::Modes modes;
    return modes;
}

}  // namespace

int main(int argc, char** argv) { return hushlink::cli::run_main(argc, argv, production_modes()); }
