/*
 * Dials the saved device again by itself, driven by reports. on_bluez and on_bluez_gone track
 * whether BlueZ has the device, on_sleep tracks sleep, and on_change watches the session's status.
 * A failed attempt plans retry_at_, with pause_ doubling up to kLongestRetry, and tick starts the
 * retry once it is due. Every dial passes may_connect first and goes through try_now to
 * Session::connect_saved. A new BlueZ connection, a switch toggle, a sleep change or a successful
 * connection set the back-off to kFirstRetry again.
 */
#include "session/reconnect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace hushlink::session {

namespace {
constexpr std::string_view kConnectingByItself = "Устройство снова доступно — подключаюсь автоматически";
}  // namespace

void Reconnector::switched() {
    retry_at_.reset();
    pause_ = kFirstRetry;
    // Connects at once only when BlueZ already reports the saved device; otherwise the next
    // on_bluez arrival does it.
    if (bluez_connected_ && may_connect()) {
        session_.log(std::string(kConnectingByItself));
        try_now();
    }
}

bool Reconnector::is_saved(const std::string& address) const {
    const auto& saved = session_.saved().mac;
    // Both sides are trimmed and compared without ASCII case, so " aa:bb:cc:dd:ee:ff" matches
    // "AA:BB:CC:DD:EE:FF". No saved address matches nothing.
    return saved && text::iequals_ascii(text::trim(*saved), text::trim(address));
}

// A disconnect by hand holds until BlueZ has reported the device gone.
bool Reconnector::held_by_user() const { return session_.disconnected_by_user() && !gone_since_hold_; }

bool Reconnector::may_connect() const {
    // Needs the switch, an awake computer, no hold, no link in progress or up, and a saved
    // address.
    return enabled() && !sleeping_ && !held_by_user() && !session_.connecting_or_connected() &&
           session_.saved().mac.has_value();
}

void Reconnector::try_now() {
    retry_at_.reset();
    // The hold's flag is cleared because connect() also clears the session's disconnected-by-user
    // mark.
    gone_since_hold_ = false;
    session_.connect_saved();
}

void Reconnector::on_bluez(const std::string& address, bool connected, Clock::time_point) {
    if (!is_saved(address)) return;
    // Only a change from disconnected to connected counts as an arrival; repeated "connected"
    // reports do nothing more.
    const bool came = connected && !bluez_connected_;
    bluez_connected_ = connected;
    if (!connected) {
        retry_at_.reset();
        pause_ = kFirstRetry;
        // Leaving while the user holds ends the hold at the next arrival.
        if (session_.disconnected_by_user()) gone_since_hold_ = true;
        return;
    }
    if (!came) return;
    // A new connection of the earbuds: whatever was planned, try now.
    retry_at_.reset();
    pause_ = kFirstRetry;
    // An arrival allows one more busy-channel notice.
    busy_told_ = false;
    if (may_connect()) {
        session_.log(std::string(kConnectingByItself));
        try_now();
    }
}

void Reconnector::on_bluez_gone() {
    bluez_connected_ = false;
    retry_at_.reset();
    pause_ = kFirstRetry;
}

void Reconnector::on_sleep(bool sleeping) {
    sleeping_ = sleeping;
    retry_at_.reset();
    pause_ = kFirstRetry;
    if (!sleeping && bluez_connected_ && may_connect()) {
        session_.log(std::string(kConnectingByItself));
        try_now();
    }
}

// std::exchange returns the old value: true on the first call after an arrival, then false.
bool Reconnector::take_busy_notice() { return !std::exchange(busy_told_, true); }

void Reconnector::on_change(Change change, Clock::time_point now) {
    if (change != Change::Status) return;
    const ConnectionStatus& status = session_.status();
    if (const auto* connecting = std::get_if<status::Connecting>(&status)) {
        // Remembered so that a later Failed retries only attempts at the saved device.
        target_is_saved_ = is_saved(connecting->mac);
        return;
    }
    if (std::holds_alternative<status::Connected>(status)) {
        target_is_saved_ = is_saved(session_.address());
        retry_at_.reset();
        pause_ = kFirstRetry;
        return;
    }
    if (std::holds_alternative<status::Idle>(status)) {
        retry_at_.reset();
        // The user has just disconnected by hand: the hold starts now.
        if (session_.disconnected_by_user()) gone_since_hold_ = false;
        return;
    }
    // Failed: the saved device's link was lost, or an attempt at it failed
    // (its channel refused or busy, usually). Try again later while BlueZ
    // still has the device.
    if (!enabled() || sleeping_ || !bluez_connected_ || !target_is_saved_ || held_by_user()) {
        retry_at_.reset();
        return;
    }
    retry_at_ = now + pause_;
    session_.log(fmt::format("Повторное подключение через {} с", pause_.count()));
    // Successive pauses are 1, 2, 4, 8, 16, 32 s, then min(64, 60) = 60 s from there on.
    pause_ = std::min(pause_ * 2, kLongestRetry);
}

void Reconnector::tick(Clock::time_point now) {
    if (!retry_at_ || now < *retry_at_) return;
    // The conditions are checked again when the retry is due, since they may have changed while it
    // waited.
    if (!bluez_connected_ || !may_connect()) {
        retry_at_.reset();
        return;
    }
    try_now();
}

}  // namespace hushlink::session
