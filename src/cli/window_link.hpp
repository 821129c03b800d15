#pragma once
// A running window of the program that holds the link, as the terminal mode
// talks to it instead of opening a link of its own (an RFCOMM channel takes
// one client). The real one is the window's interface on the session bus
// (desktop/window_client.hpp); tests plug in fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/curves.hpp"

namespace hushlink::cli {

// The window's device properties as last read.
struct WindowView {
    bool connected = false;
    std::string address;    // canonical; empty while not connected
    std::string state;      // the state as a JSON object ("{}" without one)
    std::uint64_t reports = 0;  // state reports since the connection began
    std::string error;      // why the last connection failed; empty when it did not
    std::vector<config::SavedCurve> curves;  // the saved equalizer curves the window's program keeps
    friend bool operator==(const WindowView&, const WindowView&) = default;
};

class WindowLink {
public:
    virtual ~WindowLink() = default;
    virtual const WindowView& view() const = 0;
    // Hands one setting (its option name without "--" and its value) to the
    // window. Nothing: it went to the device. A text: the window refused it
    // ("настройка … отклонена: …"). An error: the window did not answer.
    virtual Result<std::optional<std::string>> apply(std::string_view name, std::string_view value) = 0;
    // Asks the window's program to keep the device's custom curve under
    // `name`, or to delete the saved curve of that name; answered as apply().
    virtual Result<std::optional<std::string>> save_curve(std::string_view name) = 0;
    virtual Result<std::optional<std::string>> delete_curve(std::string_view name) = 0;
    // Waits at most `wait` for the properties to change and updates view();
    // true when they changed. An error when the window has gone.
    virtual Result<bool> wait_change(std::chrono::milliseconds wait) = 0;
    // Waits with no time limit for the properties to change (true), or for
    // the reader of `output`, a descriptor this program writes to, to go away
    // (false): a pipe whose reading end was closed, a terminal hung up. An
    // error when the window has gone.
    virtual Result<bool> follow(int output) = 0;
};

// Waits for a window to take its name on the bus: a status bar started
// before the window (the usual order at login) follows it once it is there.
class WindowWaiter {
public:
    virtual ~WindowWaiter() = default;
    // Waits with no time limit until the name has an owner (true), or until
    // the reader of `output` has gone away (false; see WindowLink::follow).
    // An error when the bus has gone.
    virtual Result<bool> wait_owner(int output) = 0;
};

// Starts watching the window's name; none without a session bus.
using WindowWaiterStarter = std::function<std::unique_ptr<WindowWaiter>()>;

// Looks for a running window of the same user; none when there is no bus or
// no window (quickly: well under a tenth of a second).
using WindowFinder = std::function<std::unique_ptr<WindowLink>()>;

}  // namespace hushlink::cli
