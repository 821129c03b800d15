#include "cli/terminal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "protocol/catalogue.hpp"
#include "transport/worker.hpp"

namespace hushlink::cli {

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

Result<Target> choose_target(const CliOptions& options, const config::SavedDevice& saved) {
    Target target;
    if (options.mac) {
        target.mac = *options.mac;
    } else if (saved.mac) {
        target.mac = *saved.mac;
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

bool read_only(const protocol::DeviceState& state) {
    const protocol::Support support = protocol::info(state.model).support;
    switch (support) {
        case protocol::Support::Full:
        case protocol::Support::Experimental: return false;
        case protocol::Support::Partial:
        case protocol::Support::Catalog: return true;
    }
    return true;
}

}  // namespace

void watch_events(Receiver<WorkerEvent>& events, bool verbose, bool dump, std::FILE* out, std::FILE* err) {
    for (;;) {
        auto event = events.recv();
        if (!event) return;  // the worker has ended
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
                        if (newest) print_state(out, *newest, dump);
                        newest.reset();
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
        if (newest) print_state(out, *newest, dump);
        if (stop) return;
    }
}

Result<std::optional<protocol::DeviceState>> wait_for_state(Receiver<WorkerEvent>& events,
                                                            std::chrono::seconds timeout,
                                                            std::chrono::milliseconds quiet, bool verbose,
                                                            std::FILE* err, std::vector<ev::Refused>* refused) {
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
        }
        // Connecting and Connected: nothing to do.
    }
}

Result<void> run_cli(const CliOptions& options, const TerminalPlatform& platform) {
    const config::SavedDevice saved = platform.load_config ? platform.load_config() : config::SavedDevice{};
    auto target = choose_target(options, saved);
    if (!target) return std::unexpected(target.error());

    // On an early return the handle is dropped without Disconnect: the worker
    // then ends by itself once the link fails or it next waits for a command.
    transport::WorkerHandle worker = transport::start_worker(platform.dialer);
    if (!worker.commands.send(cmd::Connect{target->mac, target->model, target->channel})) {
        return std::unexpected(send_failed());
    }

    auto first = wait_for_state(worker.events, kFirstStateTimeout, kFirstStateQuiet, options.verbose, platform.err);
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(Error("наушники не прислали состояние"));
    protocol::DeviceState latest = std::move(**first);

    say(platform.out, "Подключено: {}\n", target->mac);
    print_state(platform.out, latest, options.dump);

    if (!options.settings.empty() && read_only(latest)) {
        say(platform.err, "предупреждение: для {} настройки не поддерживаются; будут отправлены только --raw\n",
            protocol::short_name(latest.model));
    }

    // A refused setting is told whatever --verbose says, and makes the run fail at its end.
    std::vector<ev::Refused> refused;
    for (const Command& setting : options.settings) {
        if (options.verbose) say(platform.err, "→ {}\n", debug_text(setting));
        if (!worker.commands.send(setting)) return std::unexpected(send_failed());
        const std::size_t refused_before = refused.size();
        auto next = wait_for_state(worker.events, kSettingTimeout, kSettingQuiet, options.verbose, platform.err,
                                   &refused);
        if (!next) return std::unexpected(next.error());
        if (*next) latest = std::move(**next);
        for (std::size_t i = refused_before; i < refused.size(); ++i) {
            say(platform.err, "предупреждение: настройка {} отклонена: {}\n", debug_text(refused[i].command),
                protocol::refusal_text(refused[i].reason));
        }
        if (!*next && refused.size() == refused_before) {
            say(platform.err, "предупреждение: состояние не обновилось после {}\n", debug_text(setting));
        }
    }

    if (!options.settings.empty()) {
        say(platform.out, "\nПосле применения настроек:\n");
        print_state(platform.out, latest, options.dump);
    }

    if (options.watch) watch_events(worker.events, options.verbose, options.dump, platform.out, platform.err);

    // The worker is not waited for; a failed send means it has already gone.
    (void)worker.commands.send(cmd::Disconnect{});
    (void)worker.commands.send(cmd::Shutdown{});
    if (!refused.empty()) {
        return std::unexpected(
            Error(fmt::format("отклонено настроек: {} из {}", refused.size(), options.settings.size())));
    }
    return {};
}

}  // namespace hushlink::cli
