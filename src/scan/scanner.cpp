/*
 * Runs one device scan with bluetoothctl: it lists the connected and paired devices, runs a timed
 * discovery whose output is read line by line as it arrives, lists the connected devices again,
 * and reports each step through the sender. ScanRun holds the state the steps share: the results
 * keyed by MAC, flags noticed in the tool's output (no adapter, adapter off), and an eventfd that
 * a stop callback makes readable so that every wait ends early. parse_device_line turns one output
 * line into a FoundDevice, is_recognised keeps only the brand's devices, and sort_devices orders
 * every Devices event.
 */
#include "scan/scanner.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "common/bluetooth_advice.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"
#include "scan/process.hpp"
#include "scan/scan_options.hpp"

namespace hushlink::scan {

namespace {

// Property-change lines of bluetoothctl that name a device but carry no name.
constexpr std::array<std::string_view, 5> kPropertyPrefixes = {"RSSI:", "Class:", "TxPower:", "UUID",
                                                               "ManufacturerData"};

// ASCII only: no byte of a multi-byte UTF-8 character counts as a letter, so a colour sequence
// ends only at an ASCII letter.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Drops terminal escape sequences: ESC with the character after it, and for
// ESC "[" everything up to and including the next ASCII letter (colour codes).
std::string strip_escapes(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        // Any byte but ESC is copied unchanged, so multi-byte characters pass through byte by
        // byte.
        if (line[i] != '\x1b') {
            out.push_back(line[i++]);
            continue;
        }
        ++i;
        // A lone ESC at the end of the line is dropped.
        if (i >= line.size()) break;
        if (line[i] == '[') {
            ++i;
            while (i < line.size() && !is_ascii_letter(line[i])) ++i;
            if (i < line.size()) ++i;
        } else {
            // The decoded value is discarded; only the advance of i matters, so ESC "7" drops both
            // bytes.
            text::decode_utf8(line, i);  // the whole following character
        }
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    // Stops at the first invalid byte or non-space code point; i advances only past whole decoded
    // spaces, so the result starts on a character boundary.
    while (i < s.size()) {
        std::size_t next = i;
        bool valid = true;
        const char32_t cp = text::decode_utf8(s, next, &valid);
        if (!valid || !text::is_unicode_space(cp)) break;
        i = next;
    }
    return s.substr(i);
}

// Six groups of two hexadecimal digits joined by ":".
bool is_mac_text(std::string_view token) {
    int groups = 0;
    // Each round takes the text up to the next ":" as a group: "AA:BB:CC:DD:EE:FF" gives six
    // groups, while "AA:BB:CC" gives three and a trailing ":" gives an empty group; both are
    // rejected.
    for (;;) {
        const auto colon = token.find(':');
        const auto group = token.substr(0, colon);
        if (group.size() != 2 || !is_hex_digit(group[0]) || !is_hex_digit(group[1])) return false;
        ++groups;
        if (colon == std::string_view::npos) break;
        token.remove_prefix(colon + 1);
    }
    return groups == 6;
}

bool has_property_prefix(std::string_view name) {
    // A prefix match, so "UUIDs" also matches "UUID".
    return std::ranges::any_of(kPropertyPrefixes, [&](std::string_view p) { return name.starts_with(p); });
}

bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

struct Property {
    std::string_view key;
    std::string_view value;
};

// The text of a property-change line after the address: "Connected: yes",
// "Battery Percentage: 0x5a (90)", "Alias: name" — words of ASCII letters and
// digits, a ":" and the value after a blank (or nothing).
std::optional<Property> as_property(std::string_view text) {
    const auto colon = text.find(':');
    // colon == 0 would be an empty key.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto key = text.substr(0, colon);
    // word_start starts true, so a leading blank, or a blank after another blank, falls through to
    // the rejecting branch: "Battery Percentage" passes, " Connected" and "Battery  Percentage" do
    // not.
    bool word_start = true;
    for (char c : key) {
        if (c == ' ' && !word_start) {
            word_start = true;
        } else if (is_ascii_alnum(c)) {
            word_start = false;
        } else {
            return std::nullopt;
        }
    }
    if (word_start) return std::nullopt;  // a blank before the ":"
    const auto value = text.substr(colon + 1);
    // The value must be empty or start with a blank: "Alias:x" is rejected, "Connected:" gives an
    // empty value.
    if (!value.empty() && value.front() != ' ' && value.front() != '\t') return std::nullopt;
    return Property{key, text::trim(value)};
}

// ---- one scan ---------------------------------------------------------------

using Args = std::vector<std::string>;

// Built and run once per scan. options_ is a reference, so the options must outlive the run. If
// stop was already requested, the stop callback runs at construction and the eventfd is readable
// from the start.
class ScanRun {
public:
    ScanRun(Sender<ScanEvent> out, const ScanOptions& options, std::stop_token stop)
        : out_(std::move(out)),
          options_(options),
          stop_(std::move(stop)),
          stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          on_stop_(stop_, WakeOnStop{stop_fd_.get()}) {}

    void run() {
        const auto end = process::Clock::now() + options_.overall_deadline;
        out_.send(scan_ev::Started{});
        // With the defaults, 25000 − 13000 ms gives the listing queries 12 s from the start; the
        // scan then gets its full 13 s, and the last query ends by 25 s.
        const auto listing_end = end - options_.scan_deadline;
        const auto connected = connected_set(listing_end);
        for (auto& device : paired_listing(connected, listing_end)) {
            // Paired devices of other brands are dropped here and never reported.
            if (is_recognised(device.second)) results_.insert(std::move(device));
        }
        // After a stop nothing more is sent, not even Finished.
        if (stopped()) return;
        send_devices();

        // Without an adapter the scan has nothing to scan with.
        const auto error = no_adapter_ ? std::optional<std::string>(std::string(advice::kNoAdapter)) : scan();
        if (stopped()) return;

        const auto now_connected = connected_set(end);
        if (stopped()) return;
        // A failed or empty final query marks every device as not connected.
        for (auto& [mac, device] : results_) device.connected = now_connected.contains(mac);
        send_devices();
        out_.send(scan_ev::Finished{error});
    }

private:
    // The standard output of a listing query that ran and succeeded, within its time-out and
    // before `end`.
    std::optional<std::string> query(const Args& args, process::Clock::time_point end) {
        // Flooring means 300 µs left counts as zero, and the query is not started.
        const auto left = std::chrono::floor<std::chrono::milliseconds>(end - process::Clock::now());
        if (left <= std::chrono::milliseconds::zero() || stopped()) return std::nullopt;
        // The time-out is whichever is smaller: the time left before end or query_timeout.
        auto run = process::run_captured(options_.program, args, std::min(left, options_.query_timeout),
                                         options_.kill_grace, options_.max_listing_bytes, stop_fd_.get());
        // Logged at most once per scan, however many listings are cut.
        if (run && run->cut && !listing_cut_logged_) {
            listing_cut_logged_ = true;
            log(fmt::format("вывод bluetoothctl длиннее {} байт, остаток отброшен", options_.max_listing_bytes));
        }
        if (!run) return std::nullopt;
        // Output is checked for adapter messages before the exit status, so a failing run still
        // sets the flags.
        std::string out = text::utf8_lossy(run->out);
        notice(out);
        if (!run->status.success()) return std::nullopt;
        return out;
    }

    // Any failure gives an empty set, so it reads as no device connected.
    std::set<std::string> connected_set(process::Clock::time_point end) {
        std::set<std::string> macs;
        const auto output = query({"devices", "Connected"}, end);
        if (!output) return macs;
        for (auto line : process::split_lines(*output)) {
            // Only the MAC is used; the paired flag passed here has no effect.
            if (auto device = parse_device_line(line, false)) macs.insert(std::move(device->mac));
        }
        return macs;
    }

    std::map<std::string, FoundDevice> paired_listing(const std::set<std::string>& connected,
                                                      process::Clock::time_point end) {
        std::map<std::string, FoundDevice> found;
        auto collect = [&](const std::optional<std::string>& output) {
            if (!output) return;
            for (auto line : process::split_lines(*output)) {
                auto device = parse_device_line(line, true);
                if (!device) continue;
                device->connected = connected.contains(device->mac);
                // A MAC listed twice keeps its last line.
                found.insert_or_assign(device->mac, std::move(*device));
            }
        };
        collect(query({"devices", "Paired"}, end));
        // Older BlueZ has no "devices Paired" filter.
        if (found.empty()) collect(query({"paired-devices"}, end));
        return found;
    }

    // Runs the scan itself; the scan error, if any.
    std::optional<std::string> scan() {
        // Measured from now, not from the start of the run, so slow listings do not shorten the
        // scan.
        const auto deadline = process::Clock::now() + options_.scan_deadline;
        // The tool is asked to stop after 8 s, well inside the 13 s default deadline.
        const Args args = {"--timeout", "8", "scan", "on"};
        auto child = process::Child::spawn(
            options_.program, args,
            process::SpawnOptions{process::Input::Inherit, process::Output::Pipe, process::Output::Null});
        if (!child) {
            return fmt::format("не удалось запустить bluetoothctl ({}); установите bluez и проверьте адаптер",
                               child.error().full_text());
        }
        if (!child->stdout_fd()) return std::string("bluetoothctl не отдал вывод сканирования");

        bool timed_out = false;
        {
            // The reader lives in this block so that it is gone before the pipe it reads is closed
            // below.
            process::LineReader reader(child->stdout_fd().get(), options_.max_line_bytes);
            std::string line;
            for (;;) {
                const auto status = reader.next(line, deadline, stop_fd_.get());
                // Asked to stop: the tool is killed as the child goes.
                if (status == process::LineReader::Status::Stopped) return std::nullopt;
                if (status == process::LineReader::Status::TimedOut) {
                    timed_out = true;
                    break;
                }
                if (status == process::LineReader::Status::End) break;
                // Checked after every line; line_cut_logged_ keeps the message to one per scan.
                if (reader.cut_lines() == 1 && !line_cut_logged_) {
                    line_cut_logged_ = true;
                    log(fmt::format("строка вывода bluetoothctl длиннее {} байт, остаток строки отброшен",
                                    options_.max_line_bytes));
                }
                // Read on past a line that is not UTF-8 (a device name cut in the middle of a
                // character, say): stopping would leave the tool to die writing into a closed pipe.
                take_scan_line(text::utf8_lossy(line));
            }
        }
        // With the read end closed, a tool that is still writing fails on the pipe instead of
        // blocking on a full one.
        child->stdout_fd().reset();

        // When the output stalled, the tool may still have exited (someone
        // else holding the pipe open); only a tool still running has hung.
        auto state = timed_out ? child->try_wait() : child->wait_until(deadline);
        if (!state) return state.error().full_text();
        if (!*state) {
            child->terminate(options_.kill_grace);
            return std::string(kScanHangError);
        }
        // Adapter messages seen in any output take precedence over the exit status.
        if (no_adapter_) return std::string(advice::kNoAdapter);
        if (adapter_off_) return std::string(advice::kAdapterOff);
        const process::ExitStatus& status = **state;
        if (status.kind == process::ExitStatus::Kind::Signaled && status.code == SIGABRT) {
            return std::string(kNoSystemBusError);
        }
        if (!status.success()) {
            return fmt::format("bluetoothctl завершился с кодом {}", process::describe(status));
        }
        return std::nullopt;
    }

    // What bluetoothctl says when the adapter, not the device, is missing.
    void notice(std::string_view output) {
        // The flags are only ever set, never cleared, for the rest of the run.
        if (output.find("No default controller available") != std::string_view::npos) no_adapter_ = true;
        if (output.find("org.bluez.Error.NotReady") != std::string_view::npos) adapter_off_ = true;
    }

    void take_scan_line(std::string_view line) {
        notice(line);
        // Scan lines carry no paired or connected state: those are taken from an entry already
        // known, and so is the model when the new name yields none.
        auto device = parse_device_line(line, false);
        if (!device) return;
        const auto known = results_.find(device->mac);
        if (known != results_.end()) {
            device->paired = known->second.paired;
            device->connected = known->second.connected;
            if (!device->model) device->model = known->second.model;
        }
        // Checked after the merge, so a known model keeps a device recognised under a name that
        // gives no model.
        if (!is_recognised(*device)) return;
        // An unchanged device sends nothing, so repeated lines do not flood the receiver.
        if (known != results_.end() && known->second == *device) return;
        results_.insert_or_assign(device->mac, std::move(*device));
        // Every change sends the whole sorted list, not just the changed device.
        send_devices();
    }

    void log(std::string text) { out_.send(scan_ev::Log{fmt::format("Поиск устройств: {}", text)}); }

    void send_devices() {
        std::vector<FoundDevice> list;
        list.reserve(results_.size());
        for (const auto& entry : results_) list.push_back(entry.second);
        sort_devices(list);
        out_.send(scan_ev::Devices{std::move(list)});
    }

    bool stopped() const { return stop_.stop_requested(); }

    // Makes the stop descriptor readable: every wait of the scan watches it.
    struct WakeOnStop {
        int fd;
        void operator()() const noexcept {
            // Adds 1 to the eventfd counter, which makes it readable; the result is ignored
            // because the callback must not throw.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
        }
    };

    Sender<ScanEvent> out_;
    const ScanOptions& options_;
    std::stop_token stop_;
    UniqueFd stop_fd_;
    // Declared after stop_fd_, so the descriptor exists when the callback is registered; destroyed
    // first, so the callback is removed before the descriptor closes.
    std::stop_callback<WakeOnStop> on_stop_;
    std::map<std::string, FoundDevice> results_;  // keyed by MAC text, ascending byte order
    bool listing_cut_logged_ = false;
    bool no_adapter_ = false;   // "No default controller available"
    bool adapter_off_ = false;  // discovery refused: the adapter is not powered
    bool line_cut_logged_ = false;
};

}  // namespace

std::optional<FoundDevice> parse_device_line(std::string_view line, bool paired) {
    const std::string clean = strip_escapes(line);
    const std::string_view view = clean;
    // Example: "[NEW] Device aa:bb:cc:dd:ee:ff Buds" gives MAC "AA:BB:CC:DD:EE:FF" and name
    // "Buds".
    const bool candidate = view.find("[NEW]") != std::string_view::npos ||
                           view.find("[CHG]") != std::string_view::npos ||
                           trim_start(view).starts_with("Device ");
    if (!candidate) return std::nullopt;

    constexpr std::string_view kDevice = "Device ";
    // The first "Device " in the line is used, even when the candidate test matched on a bracket
    // tag.
    const auto at = view.find(kDevice);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = view.substr(at + kDevice.size());

    const auto blank = rest.find(' ');
    // A line with no blank after the address names no device and is rejected.
    if (blank == std::string_view::npos) return std::nullopt;
    const auto token = text::trim(rest.substr(0, blank));
    if (!is_mac_text(token)) return std::nullopt;

    auto name = text::trim(rest.substr(blank + 1));
    // A property change names the device only when the property is its name.
    if (view.find("[CHG]") != std::string_view::npos) {
        // "[CHG] Device … RSSI: -60" parses as a property with key "RSSI" and is rejected; "[CHG]
        // Device … Alias: Buds" yields the name "Buds".
        if (const auto property = as_property(name)) {
            if (property->key != "Alias" && property->key != "Name") return std::nullopt;
            name = property->value;
        }
    }
    // Text that does not parse as a property stays as the name: "ManufacturerData.Key: 0x…" fails
    // at the "." and is then dropped by its prefix.
    if (name.empty() || has_property_prefix(name)) return std::nullopt;

    FoundDevice device;
    device.model = protocol::guess_from_device_name(name);
    device.mac = std::string(token);
    std::ranges::transform(device.mac, device.mac.begin(),
                           [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    device.name = std::string(name);
    device.paired = paired;
    device.connected = false;
    return device;
}

bool is_recognised(const FoundDevice& device) {
    return protocol::is_device_of_brand(device.model, device.name);
}

void sort_devices(std::vector<FoundDevice>& devices) {
    std::vector<std::string> keys;
    keys.reserve(devices.size());
    // Lower-cased names are computed once per device, not once per comparison.
    for (const auto& d : devices) keys.push_back(text::to_lower_unicode(d.name));
    std::vector<std::size_t> order(devices.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Connected devices come first, then those with a model, then paired ones, then by name. The
    // sort is stable, so ties keep their input order, which from send_devices is ascending MAC.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        const auto& x = devices[a];
        const auto& y = devices[b];
        if (x.connected != y.connected) return x.connected;
        if (x.model.has_value() != y.model.has_value()) return x.model.has_value();
        if (x.paired != y.paired) return x.paired;
        return keys[a] < keys[b];  // byte by byte; a prefix sorts first
    });
    std::vector<FoundDevice> sorted;
    sorted.reserve(devices.size());
    for (auto i : order) sorted.push_back(std::move(devices[i]));
    devices = std::move(sorted);
}

void run_scan_with(Sender<ScanEvent> out, const ScanOptions& options, std::stop_token stop) {
    // The ScanRun temporary lives until run returns, so the options reference stays valid for the
    // whole scan.
    ScanRun(std::move(out), options, std::move(stop)).run();
}

void run_scan(Sender<ScanEvent> out, std::stop_token stop) {
    run_scan_with(std::move(out), ScanOptions{}, std::move(stop));
}

}  // namespace hushlink::scan
