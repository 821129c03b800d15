#pragma once
// The terminal mode (--cli): connect, print the state, apply the settings one
// by one, print the result, optionally watch, then end.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "state_json/json.hpp"
#include "cli/options.hpp"
#include "cli/window_link.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "config/curves.hpp"
#include "protocol/state.hpp"
#include "transport/events.hpp"
#include "transport/dialer.hpp"

namespace hushlink::cli {

using state_json::Json;
using state_json::LinkInfo;

// What the terminal mode needs from the outside world. The real program wires
// RFCOMM sockets and the user's configuration file; a demo or a test wires an
// emulated device and a fixed (or empty) saved record.
struct TerminalPlatform {
    std::shared_ptr<transport::Dialer> dialer;
    std::function<config::SavedDevice()> load_config;
    std::FILE* out = stdout;  // results
    std::FILE* err = stderr;  // warnings, echo, packet log, end-of-link notices
    // A running window that holds the link; empty: always a link of our own.
    WindowFinder find_window = {};
    // Watches for a window to appear (--waybar --watch); empty: none will.
    WindowWaiterStarter watch_for_window = {};
    // Waits before looking for the window again; empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep = {};
    // The curves file, used when no window runs (a running window's program
    // keeps it); empty: no curves are kept.
    std::function<config::CurveBook()> load_curves = {};
    std::function<Result<void>(const config::CurveBook&)> save_curves = {};
};

// How the terminal mode writes a state: the printout, one JSON line (--json)
// or one line for waybar (--waybar). With JSON, standard output carries
// nothing else and the connection line goes to standard error.
class StateWriter {
public:
    StateWriter(const CliOptions& options, std::FILE* out, std::FILE* err);
    // The address and channel the JSON names.
    void set_link(LinkInfo link) { link_ = std::move(link); }
    void state(const protocol::DeviceState& state);
    // The link is gone, or never came: waybar's "disconnected" object.
    void disconnected();
    bool json() const { return json_ || waybar_; }
    // The connection line's stream.
    std::FILE* notices() const { return json() ? err_ : out_; }

private:
    void line(const Json& object);

    bool json_ = false;
    bool waybar_ = false;
    bool dump_ = false;
    std::FILE* out_;
    std::FILE* err_;
    LinkInfo link_;
};

Result<void> run_cli(const CliOptions& options, const TerminalPlatform& platform);

// --waybar: a reader of the running window only, never a link of its own (an
// RFCOMM channel takes one client, and a bar usually starts before the
// window). One object without a window; with --watch it follows the window,
// waits for one while there is none, and prints a line only when the object
// changes. Without a session bus it prints the disconnected object and ends.
// A name whose owner does not answer as the window (a program starting or
// ending, or another program) is looked at again after 200 ms, then twice as
// long each time up to kBarRetryLimit, so a reader never opens bus
// connections in a tight loop.
inline constexpr std::chrono::milliseconds kBarRetryFirst{200};
inline constexpr std::chrono::milliseconds kBarRetryLimit{2000};
Result<void> run_bar(const CliOptions& options, const TerminalPlatform& platform);

// Collects states until the device has been quiet for `quiet`, or until
// `timeout` (whole seconds) has passed; nullopt when no state came. Log lines
// go to `err` with the verbose flag; `link`, when given, takes the address
// and channel of a Connected event. With `refused` given, a command the
// worker refused ends the wait at once and is added there (the newest state so
// far is still returned); without it, refusals are passed over.
Result<std::optional<protocol::DeviceState>> wait_for_state(Receiver<WorkerEvent>& events,
                                                            std::chrono::seconds timeout,
                                                            std::chrono::milliseconds quiet, bool verbose,
                                                            std::FILE* err,
                                                            std::vector<ev::Refused>* refused = nullptr,
                                                            LinkInfo* link = nullptr);

// Follows the link until it closes or the worker ends. Whatever has arrived
// is taken at once and only the newest state of it is printed, so a device
// that sends states faster than they can be printed costs no memory here.
void watch_events(Receiver<WorkerEvent>& events, bool verbose, bool dump, std::FILE* out, std::FILE* err);
void watch_events(Receiver<WorkerEvent>& events, bool verbose, StateWriter& writer, std::FILE* err);

// The text that refuses --verbose, --dump and --raw while a window holds the link.
std::string window_holds_link_text(std::string_view address);

// --list-curves: one line per curve, "Фильмы  наушники: 3.0, …, -4.0 дБ",
// or "Сохранённых кривых нет".
std::string curves_text(std::span<const config::SavedCurve> curves);

// The state printout, ending with the raw packet when `dump` is set.
std::string state_text(const protocol::DeviceState& state, bool dump);
void print_state(std::FILE* out, const protocol::DeviceState& state, bool dump);

}  // namespace hushlink::cli
