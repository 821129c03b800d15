#include "session/reconnect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"

namespace hushlink::session {

void Reconnector::switched() {
    retry_at_.reset();
    pause_ = kFirstRetry;
    if (enabled() && bluez_connected_ && may_connect()) {
        session_.log("Устройство снова доступно — подключаюсь автоматически");
        try_now();
    }
}

bool Reconnector::is_saved(const std::string& address) const {
    const auto& saved = session_.saved().mac;
    return saved && text::iequals_ascii(text::trim(*saved), text::trim(address));
}

bool Reconnector::may_connect() const {
    return enabled() && !session_.disconnected_by_user() && !session_.connecting_or_connected() &&
           session_.saved().mac.has_value();
}

void Reconnector::try_now() {
    retry_at_.reset();
    session_.connect_saved();
}

void Reconnector::on_bluez(const std::string& address, bool connected, Clock::time_point) {
    if (!is_saved(address)) return;
    const bool turned_on = connected && !bluez_connected_;
    bluez_connected_ = connected;
    if (!connected) {
        retry_at_.reset();
        pause_ = kFirstRetry;
        return;
    }
    if (turned_on && may_connect()) {
        pause_ = kFirstRetry;
        session_.log("Устройство снова доступно — подключаюсь автоматически");
        try_now();
    }
}

void Reconnector::on_bluez_gone() {
    bluez_connected_ = false;
    retry_at_.reset();
    pause_ = kFirstRetry;
}

void Reconnector::on_change(Change change, Clock::time_point now) {
    if (change != Change::Status) return;
    const ConnectionStatus& status = session_.status();
    if (const auto* connecting = std::get_if<status::Connecting>(&status)) {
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
        return;
    }
    // Failed: the saved device's link was lost, or an attempt at it failed.
    // Try again later while BlueZ still has the device.
    if (!enabled() || !bluez_connected_ || !target_is_saved_ || session_.disconnected_by_user()) {
        retry_at_.reset();
        return;
    }
    retry_at_ = now + pause_;
    session_.log(fmt::format("Повторное подключение через {} с", pause_.count()));
    pause_ = std::min(pause_ * 2, kLongestRetry);
}

void Reconnector::tick(Clock::time_point now) {
    if (!retry_at_ || now < *retry_at_) return;
    if (!may_connect() || !bluez_connected_) {
        retry_at_.reset();
        return;
    }
    try_now();
}

}  // namespace hushlink::session
