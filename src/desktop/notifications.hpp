#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session
// bus: a low battery, a connection lost and the device back. The window hands
// each one over and goes on; a thread of the notifier's own makes the calls,
// so a slow or missing notification service never holds up a frame.
//
// Each device has one notification, replaced in place: every later one for
// the same device (a lower battery, the connection lost, the device back)
// passes the id the service gave the previous one as replaces_id, so the
// desktop shows the device's latest news rather than a stack of old ones.
//
// Clicking a notification (its "default" action, where the service has
// actions) brings the window forward: the notifier tells whoever listens.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/error.hpp"

namespace hushlink::desktop {

struct Notification {
    std::string device;  // the device's address: one notification per device
    std::string summary;
    std::string body;
    bool critical = false;  // urgency 2 (critical) instead of 1 (normal)
    friend bool operator==(const Notification&, const Notification&) = default;
};

// The log line when no notification service runs (or there is no session bus).
inline constexpr std::string_view kNoNotificationService =
    "Служба уведомлений не найдена — уведомления не показываются";

// What the window calls; a fake in the window's tests.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Queues the notification and returns at once.
    virtual void show(Notification notification) = 0;
};

// A notification of the program's was clicked (its default action).
struct NotificationClicked {
    std::string device;  // the notification's device (Notification::device)
    friend bool operator==(const NotificationClicked&, const NotificationClicked&) = default;
};

// The default action's name, as a service that shows actions as buttons writes it.
inline constexpr std::string_view kShowWindowAction = "Показать окно";

struct NotifierOptions {
    std::optional<std::string> bus_address;      // a private bus (tests); none: the session bus
    // Where a click on a notification goes; without it no action is offered.
    Sender<NotificationClicked> clicked;
    std::string app_name = "hushlink";
    std::string app_icon = "io.github.hushlink";  // the desktop entry's Icon=
    std::string desktop_entry = "hushlink";      // the "desktop-entry" hint
};

// Starts the notifier's thread ("hushlink-notify"). It connects to the bus at
// its first notification and calls Notify with a 2 s time-out; from then on
// it also hears the service's ActionInvoked for its own notifications and,
// for the default action, sends NotificationClicked. When a call
// fails, one line goes to `log` — kNoNotificationService when the bus or the
// service is missing, else "Уведомление не показано: " and the bus's error —
// and nothing more is logged until a call has succeeded again. The notifier's
// destructor drops what is queued and gives up a call in progress. Fails only when no thread can be made.
Result<std::unique_ptr<Notifier>> start_notifier(Sender<std::string> log, NotifierOptions options = {});

}  // namespace hushlink::desktop
