/*
 * Builds the spawner the resident program uses to start the window's program. Each call finds
 * hushlink-window and starts it with no arguments. Its standard input comes from nothing, its
 * output and errors go to this program's own streams, and the given channel descriptor is handed
 * on. The running child is wrapped so the resident side can watch its exit descriptor and later
 * collect how it ended.
 */
#include "app/window_process.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/module_loader.hpp"
#include "scan/process.hpp"

namespace hushlink::app {
namespace {

class WindowProcessChild final : public resident::WindowChild {
public:
    explicit WindowProcessChild(scan::process::Child child) : child_(std::move(child)) {}

    int exit_fd() const override { return child_.exit_fd(); }

    // Waits at most `grace` from now. An absent outer or inner status both give no text; only a
    // present inner status is described.
    std::optional<std::string> finish(std::chrono::milliseconds grace) override {
        auto status = child_.wait_until(scan::process::Clock::now() + grace);
        if (!status || !*status) return std::nullopt;  // killed and reaped by the destructor
        return scan::process::describe(**status);
    }

private:
    scan::process::Child child_;
};

}  // namespace

resident::WindowSpawner window_process() {
    return [](UniqueFd channel) -> Result<std::unique_ptr<resident::WindowChild>> {
        // A failed lookup becomes the spawner's error with that message.
        auto program = find_program_file("hushlink-window", "программа окна hushlink-window не найдена");
        if (!program) return std::unexpected(Error(program.error()));
        scan::process::SpawnOptions options;
        options.stdin_mode = scan::process::Input::Null;
        // What the window says of itself (a font without Cyrillic, a driver's
        // complaint) goes where the program's own messages go.
        options.stdout_mode = scan::process::Output::Inherit;
        options.stderr_mode = scan::process::Output::Inherit;
        // Only the raw number goes to the spawn options; `channel` keeps owning the descriptor
        // until this lambda returns.
        options.pass_fd = channel.get();
        // The empty list means the window program gets no command-line arguments.
        auto child = scan::process::Child::spawn(program->string(), {}, options);
        if (!child) return std::unexpected(child.error());
        return std::make_unique<WindowProcessChild>(std::move(*child));
    };
}

}  // namespace hushlink::app
