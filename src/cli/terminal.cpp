#include "cli/terminal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <type_traits>

#include "common/text.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/catalogue.hpp"
#include "transport/mac.hpp"
#include "transport/worker.hpp"

namespace hushlink::cli {

using state_json::json_line;
using state_json::state_from_json;
using state_json::state_to_json;
using state_json::waybar_disconnected;
using state_json::waybar_json;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waiting parameters: the first state, and the state after each setting.
constexpr std::chrono::seconds kFirstStateTimeout{25};
constexpr std::chrono::milliseconds kFirstStateQuiet{300};
constexpr std::chrono::seconds kSettingTimeout{4};
constexpr std::chrono::milliseconds kSettingQuiet{350};
// The longest single wait for an event, so the time-outs hold to a tenth of a second.
constexpr std::chrono::milliseconds kSlice{100};

template <class... Args>
void say(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stream, format, std::forward<Args>(args)...);
    std::fflush(stream);
}

Error send_failed() { return Error(kSendOnClosedChannel); }

// Address, channel and model from the options, else from the saved record.
struct Target {
    std::string mac;
    std::optional<std::uint8_t> channel;
    std::optional<protocol::Model> model;
};

// `idle_window`: a window of the program runs but holds no link, so the
// address missing here is best told as the window's (the demo keeps no saved
// device, and its window is where its device is connected).
Result<Target> choose_target(const CliOptions& options, const config::SavedDevice& saved, bool idle_window) {
    Target target;
    if (options.mac) {
        target.mac = *options.mac;
    } else if (saved.mac) {
        target.mac = *saved.mac;
    } else if (idle_window) {
        return std::unexpected(
            Error("окно hushlink не подключено к наушникам: подключите их в окне или укажите --mac AA:BB:CC:DD:EE:FF"));
    } else {
        return std::unexpected(Error("укажите MAC-адрес: --mac AA:BB:CC:DD:EE:FF"));
    }
    if (options.channel) {
        target.channel = options.channel;
    } else if (saved.mac && *saved.mac == target.mac) {
        // The saved channel belongs to the saved address only (compared byte for byte).
        target.channel = saved.channel;
    }
    target.model = options.model ? options.model : saved.model;
    return target;
}

bool read_only(const protocol::DeviceState& state) { return !protocol::capabilities(state.model).writable; }

// Settings given for a model that takes none: only --raw will be sent.
void warn_if_read_only(const CliOptions& options, const protocol::DeviceState& state, std::FILE* err) {
    if (options.named_settings.empty() || !read_only(state)) return;
    say(err, "предупреждение: для {} настройки не поддерживаются; будут отправлены только --raw\n",
        protocol::short_name(state.model));
}

// Where this run's curves are kept: a running window's program keeps the
// curves file (it would write its own copy over a change made beside it), so
// with a window every change goes through it; without one the file is read
// and written here.
class CurveStore {
public:
    CurveStore(WindowLink* window, const TerminalPlatform& platform) : window_(window), platform_(platform) {
        if (!window_ && platform_.load_curves) book_ = platform_.load_curves();
    }

    std::vector<config::SavedCurve> list() const { return window_ ? window_->view().curves : book_.curves(); }

    // A file that is there but could not be read lists no curves: said once
    // before a run that uses them.
    void warn_unreadable(std::FILE* err) const {
        if (!window_ && book_.unreadable()) say(err, "предупреждение: файл кривых не прочитан: {}\n", *book_.unreadable());
    }

    // Deletes a curve known to be there.
    Result<void> erase(const std::string& name) {
        if (window_) {
            auto asked = window_->delete_curve(name);
            if (!asked) return std::unexpected(asked.error());
            if (*asked) return std::unexpected(Error(**asked));
            return settle(name, false);
        }
        if (auto erased = book_.erase(name); !erased) return erased;
        return write();
    }

    // Keeps the custom curve of the device the window holds.
    Result<void> save_through_window(const std::string& name) {
        auto asked = window_->save_curve(name);
        if (!asked) return std::unexpected(asked.error());
        if (*asked) return std::unexpected(Error(**asked));
        return settle(name, true);
    }

    // Keeps the custom curve of the device this run holds itself.
    Result<void> save_own(const protocol::DeviceState& state, const std::string& name) {
        if (window_) {
            return std::unexpected(Error(
                "окно hushlink хранит кривые, но держит не это подключение: сохраните кривую в окне или закройте его"));
        }
        auto curve = config::device_curve_named(state, name);
        if (!curve) return std::unexpected(curve.error());
        if (auto put = book_.put(std::move(*curve)); !put) return put;
        return write();
    }

private:
    Result<void> write() {
        if (!platform_.save_curves) return std::unexpected(Error("кривые эквалайзера здесь не хранятся"));
        return platform_.save_curves(book_);
    }

    // The window has the request: its list shows the change soon after.
    Result<void> settle(const std::string& name, bool present) {
        const auto listed = [&] {
            const auto& curves = window_->view().curves;
            return std::ranges::any_of(curves, [&](const config::SavedCurve& c) { return c.name == name; });
        };
        const auto deadline = Clock::now() + kSettingTimeout;
        while (listed() != present && Clock::now() < deadline) {
            auto changed = window_->wait_change(kSlice);
            if (!changed) return std::unexpected(changed.error());
        }
        return {};
    }

    WindowLink* window_;
    const TerminalPlatform& platform_;
    config::CurveBook book_;
};

}  // namespace

void watch_events(Receiver<WorkerEvent>& events, bool verbose, bool dump, std::FILE* out, std::FILE* err) {
    CliOptions printout;
    printout.dump = dump;
    StateWriter writer(printout, out, err);
    watch_events(events, verbose, writer, err);
}

void watch_events(Receiver<WorkerEvent>& events, bool verbose, StateWriter& writer, std::FILE* err) {
    for (;;) {
        auto event = events.recv();
        if (!event) {  // the worker has ended
            writer.disconnected();
            return;
        }
        // Everything else already waiting goes with it; of its states only the newest is printed.
        std::optional<protocol::DeviceState> newest;
        bool stop = false;
        while (event && !stop) {
            std::visit(
                [&](auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ev::State>) {
                        newest = std::move(e.state);
                    } else if constexpr (std::is_same_v<E, ev::Log>) {
                        if (verbose) say(err, "  {}\n", e.line);
                    } else if constexpr (std::is_same_v<E, ev::Closed>) {
                        if (newest) writer.state(*newest);
                        newest.reset();
                        writer.disconnected();
                        if (e.error) {
                            say(err, "соединение потеряно: {}\n", *e.error);
                        } else {
                            say(err, "соединение закрыто\n");
                        }
                        stop = true;
                    }
                },
                *event);
            if (!stop) event = events.try_recv();
        }
        if (newest) writer.state(*newest);
        if (stop) return;
    }
}

Result<std::optional<protocol::DeviceState>> wait_for_state(Receiver<WorkerEvent>& events,
                                                            std::chrono::seconds timeout,
                                                            std::chrono::milliseconds quiet, bool verbose,
                                                            std::FILE* err, std::vector<ev::Refused>* refused,
                                                            LinkInfo* link) {
    const auto start = Clock::now();
    std::optional<protocol::DeviceState> state;
    Clock::time_point last_state{};
    for (;;) {
        const auto now = Clock::now();
        if (state && now - last_state >= quiet) return state;
        const auto elapsed = now - start;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= timeout) return state;

        // Never past the time-out, never longer than a slice, and not past the
        // end of the quiet time either, so a quiet device is answered on time.
        auto wait = std::min<Clock::duration>(timeout - elapsed, kSlice);
        if (state) wait = std::min<Clock::duration>(wait, quiet - (now - last_state));

        auto event = events.recv_for(wait);
        if (!event) {
            if (event.error() == RecvError::Disconnected) {
                return std::unexpected(Error("поток ввода-вывода завершился"));
            }
            continue;
        }
        if (auto* s = std::get_if<ev::State>(&*event)) {
            state = std::move(s->state);
            last_state = Clock::now();
        } else if (auto* log = std::get_if<ev::Log>(&*event)) {
            if (verbose) say(err, "  {}\n", log->line);
        } else if (auto* closed = std::get_if<ev::Closed>(&*event)) {
            return std::unexpected(Error(closed->error ? *closed->error : std::string("соединение закрыто")));
        } else if (auto* refusal = std::get_if<ev::Refused>(&*event); refusal && refused) {
            refused->push_back(std::move(*refusal));
            return state;
        } else if (auto* connected = std::get_if<ev::Connected>(&*event); connected && link) {
            *link = LinkInfo{connected->mac, connected->channel};
        }
        // Connecting: nothing to do.
    }
}

StateWriter::StateWriter(const CliOptions& options, std::FILE* out, std::FILE* err)
    : json_(options.json), waybar_(options.waybar), dump_(options.dump), out_(out), err_(err) {}

void StateWriter::line(const Json& object) {
    const std::string text = json_line(object) + "\n";
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void StateWriter::state(const protocol::DeviceState& state) {
    if (waybar_) return line(waybar_json(state));
    if (!json_) return print_state(out_, state, dump_);
    Json object = state_to_json(state, link_);
    if (dump_) object["raw"] = text::hex(state.raw);
    line(object);
}

void StateWriter::disconnected() {
    if (waybar_) line(waybar_disconnected());
}

std::string window_holds_link_text(std::string_view address) {
    return fmt::format("окно hushlink держит подключение к {}; закройте его или уберите --verbose/--dump/--raw",
                       address);
}

namespace {

// Whether the window holds the link this run asks for: the same device
// (after the address parser's normalisation), or any device when no address
// was given.
bool window_serves(const WindowView& view, const CliOptions& options) {
    if (!view.connected) return false;
    if (!options.mac) return true;
    const auto mac = transport::parse_mac(*options.mac);
    return mac && mac->text() == view.address;
}

bool needs_own_link(const CliOptions& options) {
    if (options.verbose || options.dump) return true;
    return std::any_of(options.settings.begin(), options.settings.end(),
                       [](const Command& c) { return std::holds_alternative<cmd::Raw>(c); });
}

Result<protocol::DeviceState> window_state(const WindowView& view) {
    Json object = Json::parse(view.state, nullptr, false);
    if (object.is_discarded() || !object.is_object() || object.empty()) {
        return std::unexpected(Error("наушники не прислали состояние"));
    }
    return state_from_json(object);
}

// The end of the window's link as the terminal tells it.
Error window_closed(const WindowView& view) {
    return Error(view.error.empty() ? std::string("соединение закрыто") : view.error);
}

// wait_for_state's rules over the window's reports: the newest state once
// the reports have been quiet for `quiet`, none after `timeout`.
Result<bool> wait_for_window_state(WindowLink& window, std::chrono::seconds timeout,
                                   std::chrono::milliseconds quiet) {
    const auto start = Clock::now();
    const std::uint64_t before = window.view().reports;
    std::optional<Clock::time_point> last_state;
    std::uint64_t seen = before;
    for (;;) {
        const auto now = Clock::now();
        if (last_state && now - *last_state >= quiet) return true;
        const auto elapsed = now - start;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= timeout) return last_state.has_value();
        auto wait = std::min<Clock::duration>(timeout - elapsed, kSlice);
        if (last_state) wait = std::min<Clock::duration>(wait, quiet - (now - *last_state));
        auto changed = window.wait_change(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        if (!changed) return std::unexpected(changed.error());
        if (!window.view().connected) return std::unexpected(window_closed(window.view()));
        if (window.view().reports != seen) {
            seen = window.view().reports;
            last_state = Clock::now();
        }
    }
}

// The window's string is never passed on: what was decoded from it (every
// field checked) is written out again, with the window's address and channel.
void write_window_state(StateWriter& writer, const WindowView& view, const protocol::DeviceState& state) {
    LinkInfo link;
    if (!view.address.empty()) link.address = view.address;
    const Json object = Json::parse(view.state, nullptr, false);
    if (object.is_object()) {
        const auto channel = object.find("channel");
        if (channel != object.end() && channel->is_number_unsigned() && channel->get<std::uint64_t>() <= 255) {
            link.channel = static_cast<std::uint8_t>(channel->get<std::uint64_t>());
        }
    }
    writer.set_link(std::move(link));
    writer.state(state);
}

// The terminal run through a window that holds the link: the same output,
// with the window's bus interface in place of the worker.
// Returns how many settings were refused.
Result<std::size_t> run_through_window(const CliOptions& options, const std::vector<Command>& settings,
                                       WindowLink& window, CurveStore& curves, StateWriter& writer,
                                       const TerminalPlatform& platform) {
    auto latest = window_state(window.view());
    if (!latest) return std::unexpected(latest.error());
    say(writer.notices(), "Подключено: {}\n", options.mac ? *options.mac : window.view().address);
    write_window_state(writer, window.view(), *latest);

    warn_if_read_only(options, *latest, platform.err);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < options.named_settings.size(); ++i) {
        const auto& [name, value] = options.named_settings[i];
        const std::string debug = i < settings.size() ? debug_text(settings[i]) : name;
        auto applied = window.apply(name, value);
        if (!applied) return std::unexpected(applied.error());
        if (*applied) {
            ++refused;
            say(platform.err, "предупреждение: {}\n", **applied);
            continue;
        }
        auto next = wait_for_window_state(window, kSettingTimeout, kSettingQuiet);
        if (!next) return std::unexpected(next.error());
        if (!*next) {
            say(platform.err, "предупреждение: состояние не обновилось после {}\n", debug);
            continue;
        }
        auto state = window_state(window.view());
        if (!state) return std::unexpected(state.error());
        latest = std::move(state);
    }
    if (!settings.empty()) {
        if (!writer.json()) say(platform.out, "\nПосле применения настроек:\n");
        write_window_state(writer, window.view(), *latest);
    }
    if (options.save_curve) {
        if (auto saved = curves.save_through_window(*options.save_curve); !saved) return std::unexpected(saved.error());
        say(writer.notices(), "Кривая «{}» сохранена\n", *options.save_curve);
    }

    if (options.watch) {
        std::uint64_t printed = window.view().reports;
        for (;;) {
            auto changed = window.follow(::fileno(platform.out));
            if (changed && !*changed) break;  // nobody reads the output any more
            if (!changed || !window.view().connected) {
                writer.disconnected();
                const std::string why = changed ? window.view().error : changed.error().full_text();
                if (why.empty()) {
                    say(platform.err, "соединение закрыто\n");
                } else {
                    say(platform.err, "соединение потеряно: {}\n", why);
                }
                break;
            }
            if (window.view().reports == printed) continue;
            printed = window.view().reports;
            auto state = window_state(window.view());
            if (!state) continue;
            write_window_state(writer, window.view(), *state);
        }
    }
    return refused;
}

// Returns how many settings were refused.
Result<std::size_t> run_own_link(const CliOptions& options, const std::vector<Command>& settings, CurveStore& curves,
                                 const TerminalPlatform& platform, StateWriter& writer, bool idle_window) {
    const config::SavedDevice saved = platform.load_config ? platform.load_config() : config::SavedDevice{};
    auto target = choose_target(options, saved, idle_window);
    if (!target) return std::unexpected(target.error());

    // On an early return the handle is dropped without Disconnect: the worker
    // then ends by itself once the link fails or it next waits for a command.
    transport::WorkerHandle worker = transport::start_worker(platform.dialer);
    if (!worker.commands.send(cmd::Connect{target->mac, target->model, target->channel})) {
        return std::unexpected(send_failed());
    }

    LinkInfo link;
    auto first = wait_for_state(worker.events, kFirstStateTimeout, kFirstStateQuiet, options.verbose, platform.err,
                                nullptr, &link);
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(Error("наушники не прислали состояние"));
    protocol::DeviceState latest = std::move(**first);

    writer.set_link(std::move(link));
    say(writer.notices(), "Подключено: {}\n", target->mac);
    writer.state(latest);

    warn_if_read_only(options, latest, platform.err);

    // A refused setting is told whatever --verbose says, and makes the run fail at its end.
    std::vector<ev::Refused> refused;
    for (const Command& setting : settings) {
        if (options.verbose) say(platform.err, "→ {}\n", debug_text(setting));
        if (!worker.commands.send(setting)) return std::unexpected(send_failed());
        const std::size_t refused_before = refused.size();
        auto next = wait_for_state(worker.events, kSettingTimeout, kSettingQuiet, options.verbose, platform.err,
                                   &refused);
        if (!next) return std::unexpected(next.error());
        if (*next) latest = std::move(**next);
        for (std::size_t i = refused_before; i < refused.size(); ++i) {
            say(platform.err, "предупреждение: настройка {} отклонена: {}\n", debug_text(refused[i].command),
                protocol::refusal_text(refused[i].reason, refused[i].command, latest.model));
        }
        if (!*next && refused.size() == refused_before) {
            say(platform.err, "предупреждение: состояние не обновилось после {}\n", debug_text(setting));
        }
    }

    if (!settings.empty()) {
        if (!writer.json()) say(platform.out, "\nПосле применения настроек:\n");
        writer.state(latest);
    }
    if (options.save_curve) {
        if (auto saved = curves.save_own(latest, *options.save_curve); !saved) return std::unexpected(saved.error());
        say(writer.notices(), "Кривая «{}» сохранена\n", *options.save_curve);
    }

    if (options.watch) watch_events(worker.events, options.verbose, writer, platform.err);

    // A failed send means the worker has already gone.
    (void)worker.commands.send(cmd::Disconnect{});
    (void)worker.commands.send(cmd::Shutdown{});
    worker.thread.join();
    return refused.size();
}

// The bar's object for what the window shows now (none: no window).
Json bar_object(const WindowLink* window, const CliOptions& options) {
    if (!window || !window_serves(window->view(), options)) return waybar_disconnected();
    auto state = window_state(window->view());
    return state ? waybar_json(*state) : waybar_disconnected();
}

}  // namespace

Result<void> run_bar(const CliOptions& options, const TerminalPlatform& platform) {
    if (!options.named_settings.empty() || options.verbose || options.dump || options.save_curve ||
        options.list_curves || !options.delete_curves.empty()) {
        return std::unexpected(Error("--waybar только читает состояние окна hushlink: уберите настройки и --verbose/--dump"));
    }
    std::string printed;
    const auto show = [&](const Json& object) {
        std::string line = json_line(object);
        if (line == printed) return;
        say(platform.out, "{}\n", line);
        printed = std::move(line);
    };
    std::unique_ptr<WindowLink> window = platform.find_window ? platform.find_window() : nullptr;
    show(bar_object(window.get(), options));
    if (!options.watch) return {};

    // Nothing is waited for on a timer: a change of the window, a window
    // that comes or goes, or the bar's end (the reader of standard output
    // gone, which would otherwise be noticed only at the next line) wakes it.
    const int output = ::fileno(platform.out);
    std::unique_ptr<WindowWaiter> waiter;
    std::chrono::milliseconds retry = kBarRetryFirst;
    for (;;) {
        if (window) {
            auto changed = window->follow(output);
            if (!changed) {  // the window has ended
                window.reset();
                show(waybar_disconnected());
            } else if (!*changed) {
                return {};  // nobody reads the bar's lines any more
            } else {
                show(bar_object(window.get(), options));
            }
            continue;
        }
        if (!waiter && platform.watch_for_window) waiter = platform.watch_for_window();
        if (!waiter) return {};  // no session bus: no window will come
        auto owned = waiter->wait_owner(output);
        if (!owned) return {};  // the session bus has ended
        if (!*owned) return {};  // nobody reads the bar's lines any more
        window = platform.find_window ? platform.find_window() : nullptr;
        if (window) {
            retry = kBarRetryFirst;
            show(bar_object(window.get(), options));
        } else {
            // The name is taken a moment before the window's object answers,
            // or it is being given up, or its owner is no window of ours:
            // look again shortly, then less and less often.
            if (platform.sleep) {
                platform.sleep(retry);
            } else {
                std::this_thread::sleep_for(retry);
            }
            retry = std::min(retry * 2, kBarRetryLimit);
        }
    }
}

Result<void> run_cli(const CliOptions& options, const TerminalPlatform& platform) {
    if (options.waybar) return run_bar(options, platform);
    StateWriter writer(options, platform.out, platform.err);
    // One RFCOMM client per device: a window that holds the link serves this run.
    std::unique_ptr<WindowLink> window = platform.find_window ? platform.find_window() : nullptr;
    CurveStore curves(window.get(), platform);
    const bool uses_curves = options.list_curves || options.save_curve || !options.delete_curves.empty() ||
                             std::ranges::any_of(options.named_settings, [](const auto& s) { return s.first == "curve"; });
    if (uses_curves) curves.warn_unreadable(platform.err);

    // Every curve named must be there before anything is sent or deleted.
    auto settings = resolve_settings(options, curves.list());
    if (!settings) return std::unexpected(settings.error());
    for (const std::string& name : options.delete_curves) {
        if (auto known = config::find_curve(curves.list(), name); !known) {
            return std::unexpected(Error(known.error().message(), ErrorKind::Usage));
        }
    }
    if (options.list_curves) say(platform.out, "{}", curves_text(curves.list()));
    for (const std::string& name : options.delete_curves) {
        if (auto erased = curves.erase(name); !erased) return std::unexpected(erased.error());
        say(writer.notices(), "Кривая «{}» удалена\n", name);
    }
    if (curves_only(options)) return {};

    Result<std::size_t> refused;
    if (window && window_serves(window->view(), options)) {
        if (needs_own_link(options)) return std::unexpected(Error(window_holds_link_text(window->view().address)));
        refused = run_through_window(options, *settings, *window, curves, writer, platform);
    } else {
        const bool idle_window = window && !window->view().connected;
        refused = run_own_link(options, *settings, curves, platform, writer, idle_window);
    }
    if (!refused) {
        writer.disconnected();  // a bar shows that no device is there
        return std::unexpected(refused.error());
    }
    if (*refused > 0) {
        return std::unexpected(Error(fmt::format("отклонено настроек: {} из {}", *refused, settings->size())));
    }
    return {};
}

std::string curves_text(std::span<const config::SavedCurve> curves) {
    if (curves.empty()) return "Сохранённых кривых нет\n";
    std::size_t width = 0;
    for (const config::SavedCurve& curve : curves) width = std::max(width, text::utf8_length(curve.name));
    std::string out;
    for (const config::SavedCurve& curve : curves) {
        out += fmt::format("{}  {}: {} дБ\n", text::pad_right(curve.name, width), config::curve_kind_text(curve.kind),
                           config::curve_values_text(curve));
    }
    return out;
}

}  // namespace hushlink::cli
