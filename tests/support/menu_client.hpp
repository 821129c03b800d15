#pragma once
// A real dbusmenu client for the tests: libdbusmenu-glib's client, as tray
// hosts use it, run by tests/support/dbusmenu_watch.py on the bus of
// DBUS_SESSION_BUS_ADDRESS. It prints every layout it fetched and every
// property it changed; the test reads those lines and can click an entry as a
// host does.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/fd.hpp"

namespace hushlink::test {

class MenuClient {
public:
    // Follows the menu at `path` of `bus_name`. available() tells whether the
    // client could start at all (python3 with gir1.2-dbusmenu-glib-0.4).
    MenuClient(const std::string& bus_name, const std::string& path);
    MenuClient(const MenuClient&) = delete;
    MenuClient& operator=(const MenuClient&) = delete;
    // Closes its input (it ends), kills it if it does not, reaps it.
    ~MenuClient();

    // python3 can load the client's library.
    static bool available();

    // The next line it printed ("layout {…}", "property 100 label \"…\"",
    // "clicked 111"), or none when nothing came within `timeout`.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // The next line that starts with "layout ", its JSON; lines before it are dropped.
    std::optional<std::string> next_layout(std::chrono::milliseconds timeout);
    // Sends a "clicked" event for the entry, through the client.
    void click(int id);

private:
    pid_t pid_ = -1;
    UniqueFd in_;   // the client's standard input
    UniqueFd out_;  // its standard output
    std::string buffer_;
};

}  // namespace hushlink::test
