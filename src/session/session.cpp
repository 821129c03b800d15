/*
 * Session is the loop's side of a connection. It owns the command channel to the I/O worker, the
 * event channel back, and an optional scan thread with its receiver. process_messages drains both
 * channels, and handle turns worker events into status, state, log and saved-config changes, each
 * followed by notify to the observers. connect, disconnect, let_go and select_device send commands
 * and set the status at once, without waiting for the worker; auto_connect and connect_saved lead
 * into connect. The free functions format the tray text and battery lines and check the channel
 * text.
 */
#include "session/session.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "common/overloaded.hpp"
#include "common/text.hpp"
#include "protocol/battery.hpp"
#include "session/alerts.hpp"

namespace hushlink::session {

std::string tray_status_text(const ConnectionStatus& status, const std::optional<protocol::DeviceState>& state) {
    return std::visit(
        overloaded{
            [](const status::Idle&) -> std::string { return "не подключено"; },
            [](const status::Connecting& s) { return fmt::format("подключение к {}…", s.mac); },
            [&](const status::Connected& s) {
                std::string text = fmt::format("{} · подключено", protocol::short_name(s.model));
                if (!state) return text;
                // One line per battery whose level is known is appended under the model and
                // status.
                for (const std::string& line : battery_lines(*state)) text += "\n" + line;
                return text;
            },
            [](const status::Failed& s) -> std::string {
                // A busy channel is reported ahead of a lost connection.
                if (s.channel_busy) return std::string(kChannelBusyShort);
                return s.lost ? "соединение потеряно" : "ошибка подключения";
            },
        },
        status);
}

std::vector<std::string> battery_lines(const protocol::DeviceState& state) {
    std::vector<std::string> lines;
    for (const protocol::Battery& battery : protocol::batteries(state)) {
        if (!battery.level) continue;
        // For example, a level of 40 while charging gives "<name>: 40% (заряжается)".
        lines.push_back(fmt::format("{}: {}%{}", battery_name(battery.part, state.model), *battery.level,
                                    battery.charging ? " (заряжается)" : ""));
    }
    return lines;
}

ChannelText parse_channel_text(std::string_view text) {
    text = text::trim(text);
    // Empty text is valid and names no channel.
    if (text.empty()) return {true, std::nullopt};
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {false, std::nullopt};
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {false, std::nullopt};
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping past 255 keeps value from overflowing on long digit strings: "99999999999" is
        // rejected at 999.
        if (value > 255) return {false, std::nullopt};
    }
    // "+12" gives channel 12; "0", "31" and "1a" are invalid.
    if (value < 1 || value > 30) return {false, std::nullopt};
    return {true, static_cast<std::uint8_t>(value)};
}

Session::Session(Start start, transport::WorkerHandle worker, SessionPlatform platform)
    : mac_text(std::move(start.mac)),
      channel_text(std::move(start.channel)),
      model_choice(start.model),
      commands_(std::move(worker.commands)),
      events_(std::move(worker.events)),
      worker_thread_(std::move(worker.thread)),
      platform_(std::move(platform)),
      connect_at_start_(start.connect_now),
      saved_(std::move(start.saved)),
      scan_at_start_(start.scan_now) {}

void Session::start() {
    if (saved_.unreadable) {
        log(fmt::format("Файл конфигурации не прочитан, он не будет перезаписан: {}", *saved_.unreadable));
    }
    if (scan_at_start_) start_scan();
    if (connect_at_start_) {
        connect();
    } else if (!mac_text.empty()) {
        log(fmt::format("Сохранённое устройство: {} — подключается кликом по его строке в списке", text::excerpt(mac_text)));
    }
}

void Session::observe(Observer observer) { observers_.push_back(std::move(observer)); }

void Session::notify(Change change) {
    for (const Observer& observer : observers_) observer(change);
}

bool Session::process_messages() {
    // The two drains are stored separately so that `||` cannot skip drain_scan.
    const bool worker = drain_worker();
    const bool scan = drain_scan();
    if (scan) shown_changed_ = true;
    return worker || scan;
}

void Session::send(Command command) {
    // A failed send means the worker no longer receives commands.
    if (!commands_.send(std::move(command))) log("Поток ввода-вывода завершился");
}

// The result is ignored: a worker already gone needs no shutdown.
void Session::shutdown() { (void)commands_.send(cmd::Shutdown{}); }

Session::~Session() {
    // In this order: a scan still running is stopped (its bluetoothctl
    // killed) and joined, then the worker ends its link and is joined.
    if (scan_thread_.joinable()) {
        scan_thread_.request_stop();
        scan_thread_.join();
    }
    shutdown();
    worker_thread_.join();
}

void Session::log(std::string line) { log_.add(std::move(line)); }

// A failed save is told once, until a save succeeds again, and stays to be
// done. A file that could not be read at start is left alone: that was said then.
void Session::save_config(std::optional<Clock::time_point> now) {
    if (!config_unsaved_ || saved_.unreadable || !platform_.save_config) return;
    // When called with a time, the retry back-off decides; without one, as after a connection, the
    // save is tried at once.
    if (now && !config_retry_.is_due(*now)) return;
    if (auto saved = platform_.save_config(saved_); saved) {
        config_unsaved_ = false;
        config_save_failed_ = false;
        config_retry_.succeeded();
    } else {
        // Only the first failure in a row is logged.
        if (!config_save_failed_) log(fmt::format("Устройство не сохранено: {}", saved.error().full_text()));
        config_save_failed_ = true;
        // this-> is needed because the parameter `now` hides the member function.
        config_retry_.failed(this->now());
    }
}

std::optional<Clock::time_point> Session::next_config_save() const {
    if (!config_unsaved_ || saved_.unreadable || !platform_.save_config) return std::nullopt;
    // Mirrors save_config's guard, so a time is given only when a save would actually be
    // attempted.
    return config_retry_.due();
}

std::deque<std::string> Session::log_lines() const {
    std::deque<std::string> out;
    for (const LogLine& line : log_.lines()) out.push_back(line.text);
    return out;
}

void Session::clear_log() { log_.clear(); }


void Session::set_status(ConnectionStatus status) {
    status_ = std::move(status);
    notify(Change::Status);
}

void Session::set_state(std::optional<protocol::DeviceState> state) {
    state_ = std::move(state);
    // Battery history is recorded only for a real state, not for a cleared one.
    if (state_) record_batteries();
    notify(Change::State);
}

// The platform's clock, when given, replaces the steady clock, so the time can be set from
// outside.
Clock::time_point Session::now() const { return platform_.now ? platform_.now() : Clock::now(); }

void Session::record_batteries() {
    BatteryPoint point{now(), {}};
    const auto all = protocol::batteries(*state_);
    // Levels are copied in protocol::batteries order, up to the number of slots a point holds.
    for (std::size_t i = 0; i < all.size() && i < point.levels.size(); ++i) point.levels[i] = all[i].level;
    // A point equal to the last one is skipped, so the history holds only changes.
    if (!battery_history_.empty() && battery_history_.back().levels == point.levels) return;
    if (battery_history_.size() >= kBatteryHistoryLimit) {
        std::size_t kept = 0;
        // When full, every other point is kept, starting from the oldest: of 8 points, those at 0,
        // 2, 4 and 6 stay, then the new one is appended.
        for (std::size_t i = 0; i < battery_history_.size(); i += 2) battery_history_[kept++] = battery_history_[i];
        battery_history_.resize(kept);
    }
    battery_history_.push_back(point);
}

// --- worker events ---

void Session::wake_fds(std::vector<int>& out) {
    // A negative descriptor means the channel has none to wait on.
    if (const int fd = events_.wake_fd(); fd >= 0) out.push_back(fd);
    if (scan_receiver_) {
        if (const int fd = scan_receiver_->wake_fd(); fd >= 0) out.push_back(fd);
    }
}

bool Session::drain_worker() {
    bool handled = false;
    // The wake is cleared before draining, so an event sent during the drain is either taken here
    // or leaves a new wake.
    events_.clear_wake();
    while (auto event = events_.try_recv()) {
        handle(std::move(*event));
        handled = true;
    }
    return handled;
}

void Session::handle(WorkerEvent event) {
    // Computed before the event is applied, because a State event is compared with state_ before
    // set_state replaces it.
    const bool shown = std::visit(overloaded{
                                      [&](const ev::State& e) { return state_ != e.state; },
                                      [](const ev::Log&) { return false; },
                                      [](const ev::Refused&) { return false; },  // its log lines say it
                                      [](const auto&) { return true; },
                                  },
                                  event);
    shown_changed_ = shown_changed_ || shown;
    std::visit(overloaded{
                   [&](ev::Connecting& e) {
                       // A new attempt starts a fresh battery history.
                       battery_history_.clear();
                       set_status(status::Connecting{std::move(e.mac)});
                   },
                   [&](ev::Connected& e) {
                       // Answers from the previous connection must not make this connection's
                       // first polls look unchanged.
                       log_.forget_answers();
                       lost_address_.clear();
                       address_ = e.mac;
                       mac_text = e.mac;
                       channel_text = std::to_string(e.channel);
                       saved_.model = e.model;
                       saved_.mac = e.mac;
                       saved_.channel = e.channel;
                       config_unsaved_ = true;
                       // Without a time the save is not held back by the retry schedule.
                       save_config();
                       log(fmt::format("Подключено: {} (канал {})", protocol::display_name(e.model), e.channel));
                       // The target change is announced before the Connected status, so status
                       // observers already find the new address.
                       notify(Change::Target);
                       set_status(status::Connected{e.model, e.channel});
                   },
                   [&](ev::State& e) { set_state(std::move(e.state)); },
                   [&](ev::Closed& e) {
                       log_.forget_answers();
                       // closing_ is cleared on every close, so it only marks the close that
                       // end_link asked for.
                       const bool ended_here = std::exchange(closing_, false);
                       if (cancels_pending_ > 0) {
                           --cancels_pending_;
                           // The status went back to idle when the user cancelled;
                           // a connection started since then keeps its own.
                           if (e.error) {
                               log("Подключение отменено");
                               return;
                           }
                       }
                       // The user's "Отключить" (or the program's own, before a
                       // sleep) crossed the device's own end of the link: it
                       // ended as asked.
                       if (disconnected_by_user_ || ended_here) e.error.reset();
                       // A link that was up and dropped, or an attempt to get
                       // that device back, is a lost connection.
                       std::string attempt = address_;
                       // While connecting, the attempt's address is the one being dialled;
                       // otherwise it is the link that was up.
                       if (const auto* connecting = std::get_if<status::Connecting>(&status_)) attempt = connecting->mac;
                       // Only an error that ends a connected link records the lost address.
                       if (e.error && connected()) lost_address_ = address_;
                       // Attempts at a lost address keep counting as lost, even failed retries,
                       // until lost_address_ is cleared by a connection or a disconnect by hand.
                       const bool lost = !lost_address_.empty() && text::iequals_ascii(attempt, lost_address_);
                       address_.clear();
                       if (e.error) {
                           log(fmt::format("Ошибка: {}", *e.error));
                       } else {
                           log("Соединение закрыто");
                       }
                       state_.reset();
                       // The state is cleared and announced before the status, so status observers
                       // see no stale state.
                       notify(Change::State);
                       if (e.error) {
                           set_status(status::Failed{std::move(*e.error), e.channel_busy, lost});
                       } else {
                           set_status(status::Idle{});
                       }
                   },
                   [&](ev::Log& e) { log(std::move(e.line)); },
                   [](ev::Refused&) {},  // its two log lines have said it
               },
               event);
}

// --- scanning ---

void Session::start_scan() {
    // A second request while scanning is ignored.
    if (scanning_) return;
    scanning_ = true;
    scanned_ = true;
    scan_error_.reset();
    // Each scan gets a fresh channel; the old receiver is replaced.
    auto [tx, rx] = make_channel<scan::ScanEvent>();
    scan_receiver_ = std::move(rx);
    // The last scan has reported its end: its thread is returning.
    if (scan_thread_.joinable()) scan_thread_.join();
    try {
        // The stop token lets the destructor stop a running scan.
        scan_thread_ = std::jthread([scan = platform_.scan, out = std::move(tx)](std::stop_token stop) mutable {
            ::pthread_setname_np(::pthread_self(), "hushlink-scan");
            if (scan) scan(std::move(out), std::move(stop));
        });
    } catch (const std::system_error&) {
        // The sender went with the thread's state: the receiver sees the
        // channel closed and the scan ends with nothing found.
    }
    log("Поиск Bluetooth-устройств…");
    notify(Change::Devices);
}

bool Session::drain_scan() {
    if (!scan_receiver_) return false;
    bool took = false;
    bool finished = false;
    scan_receiver_->clear_wake();
    while (true) {
        auto message = scan_receiver_->try_recv();
        if (!message) {
            // Empty only ends this drain; a closed channel also ends the scan, even without a
            // Finished event.
            if (message.error() == RecvError::Disconnected) finished = true;
            break;
        }
        took = true;
        std::visit(overloaded{
                       [](scan::scan_ev::Started&) {},
                       [&](scan::scan_ev::Devices& d) {
                           devices_ = std::move(d.devices);
                           notify(Change::Devices);
                           // A device is picked by itself only while no address is entered and
                           // exactly one found device has a recognised model.
                           if (!text::trim(mac_text).empty()) return;
                           const auto known = std::count_if(devices_.begin(), devices_.end(),
                                                            [](const auto& f) { return f.model.has_value(); });
                           if (known != 1) return;
                           const auto it = std::find_if(devices_.begin(), devices_.end(),
                                                        [](const auto& f) { return f.model.has_value(); });
                           select_device(scan::FoundDevice(*it));
                       },
                       [&](scan::scan_ev::Finished& f) {
                           scan_error_ = std::move(f.error);
                           finished = true;
                       },
                       [&](scan::scan_ev::Log& l) { log(std::move(l.text)); },
                   },
                   *message);
    }
    if (finished) {
        scanning_ = false;
        // The receiver is dropped, so later calls return early and wake_fds no longer waits on it.
        scan_receiver_.reset();
        if (scan_error_) {
            log(fmt::format("Поиск устройств: {}", *scan_error_));
        } else {
            log(fmt::format("Поиск завершён: {}", devices_.empty()
                                                      ? std::string("ничего не найдено")
                                                      : fmt::format("устройств — {}", devices_.size())));
        }
        notify(Change::Devices);
    }
    // Run after every drain; auto_connect returns at once once it is done.
    auto_connect();
    return took || finished;
}

// --- connecting ---

void Session::select_device(const scan::FoundDevice& device) {
    mac_text = device.mac;
    // A device without a recognised model leaves the model choice as it was.
    if (device.model) model_choice = device.model;
    // An empty channel passes parse_channel_text as valid with no channel.
    channel_text.clear();
    log(fmt::format("Выбрано: {} ({})", device.name, device.mac));
    notify(Change::Target);
}

void Session::connect() {
    // Any connect, by hand or not, ends automatic connecting.
    auto_connect_done_ = true;
    // A connect clears the hold of an earlier disconnect by hand.
    disconnected_by_user_ = false;
    const std::string mac(text::trim(mac_text));
    if (mac.empty()) {
        log("Укажите MAC-адрес наушников");
        return;
    }
    const ChannelText channel = parse_channel_text(channel_text);
    if (!channel.valid) {
        log("Канал должен быть числом от 1 до 30");
        return;
    }
    log(fmt::format("Подключение к {}…", mac));
    send(cmd::Connect{mac, model_choice, channel.channel});
    battery_history_.clear();
    // State and status change at once, before the worker answers.
    set_state(std::nullopt);
    set_status(status::Connecting{mac});
}

void Session::auto_connect() {
    if (auto_connect_done_) return;
    // A link already in progress or up counts as done.
    if (connecting_or_connected()) {
        auto_connect_done_ = true;
        return;
    }
    const auto online =
        std::count_if(devices_.begin(), devices_.end(), [](const auto& f) { return f.connected; });
    // Only exactly one device reported connected is taken; with none or several, nothing happens
    // and the next drain tries again.
    if (online != 1) return;
    const scan::FoundDevice device =
        *std::find_if(devices_.begin(), devices_.end(), [](const auto& f) { return f.connected; });
    auto_connect_done_ = true;
    select_device(device);
    log(fmt::format("Одно подключённое устройство — подключаюсь сразу: {}", device.name));
    connect();
}

bool Session::connect_saved() {
    if (!saved_.mac) return false;
    mac_text = *saved_.mac;
    // A missing saved channel leaves the text empty, which is valid as no channel.
    channel_text = saved_.channel ? std::to_string(*saved_.channel) : std::string();
    if (saved_.model) model_choice = saved_.model;
    notify(Change::Target);
    connect();
    return true;
}

void Session::disconnect() {
    disconnected_by_user_ = true;
    // A disconnect by hand is not a lost connection.
    lost_address_.clear();
    end_link();
}

void Session::let_go() {
    // Does nothing without a link, so waking has nothing to undo.
    if (!connecting_or_connected()) return;
    log("Соединение закрыто перед сном компьютера");
    lost_address_.clear();
    end_link();
}

void Session::end_link() {
    // Marks the next close as asked for, so its error is dropped in handle.
    if (connecting_or_connected()) closing_ = true;
    // Each cancelled attempt is counted, so its own Closed event is told apart from a newer
    // attempt's.
    if (std::holds_alternative<status::Connecting>(status_)) ++cancels_pending_;
    send(cmd::Disconnect{});
    auto_connect_done_ = true;
    address_.clear();
    // No device stays marked connected once the link is ended here.
    for (auto& device : devices_) device.connected = false;
    notify(Change::Devices);
    set_status(status::Idle{});
    set_state(std::nullopt);
}

}  // namespace hushlink::session
