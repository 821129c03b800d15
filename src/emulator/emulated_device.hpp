#pragma once
// An emulated device: the device side of the frame protocol over a local
// stream socket, for tests and the hardware-free demo.
//
//   auto device = std::make_shared<EmulatedDevice>(protocol::Model::p30i());
//   auto dialer = std::make_shared<EmulatorDialer>();
//   dialer->set(10, EmulatorDialer::Answer{device});   // other channels refuse
//   auto worker = start_worker(dialer);                // the real worker and link
//
// The device answers 01 01 with the state packet of its model (built from its
// current DeviceState by build_state_payload), answers 01 04 with the charging
// flag on speakers, and applies the settings frames it understands to its own
// state, so the next state report shows them:
//   earbuds   02 83 preset or curve, 01 87 gaming, 01 83 touch tone,
//             04 81 / 04 83 / 04 82 buttons, 06 81 noise block, 06 82 cycle,
//             02 86 surround, 01 86 auto power-off, 10 82 low-battery prompt,
//             0B 84 dual connections
//   speakers  02 8B preset, 02 84 (accepted, no effect), 02 88 custom curve
// Frames with a wrong checksum and unknown commands are recorded and ignored.
//
// Misbehaviour on demand (every setter may be called at any time, from any
// thread, and applies to what the device does next):
//   set_silent              read and record, never answer
//   set_ignore_settings     apply no settings frame, still answer requests
//   set_stalled             stop reading the socket (the host's sends then back up)
//   set_flood               send state packets back to back, as fast as the host takes them
//   set_reply_delay         wait before each answer
//   set_split_writes        write each answer in chunks of n bytes, 1 ms apart
//   set_reply_prefix        write these bytes (garbage, false headers) before each answer
//   corrupt_checksums       the next n answers carry a wrong checksum
//   close_after_frames      close the connection once n more frames have arrived
//                           and been handled (answered or applied)
//   close_mid_frame         the next answer stops half-way and the connection closes
//   close                   close every open connection now
//   inject                  write raw bytes on every open connection now
//
// Threads: each connection is served by a thread of its own, which ends when
// the peer closes, on close(), or when the device is destroyed; the destructor
// stops and joins them all, so it may run on any thread but a connection
// thread of the same device.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "common/fd.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/frame.hpp"
#include "protocol/state.hpp"
#include "transport/dialer.hpp"

namespace hushlink::emulator {

// One frame the device received from the host (header 08 EE 00 00 00).
struct HostFrame {
    protocol::CommandId command{};
    protocol::Bytes body;
    bool checksum_ok = false;
    protocol::Bytes wire;  // the whole frame
    std::chrono::steady_clock::time_point at;
};

// A device → host frame: 09 FF 00 00 01, command, length, payload, checksum.
protocol::Bytes encode_device_frame(protocol::CommandId command, std::span<const std::uint8_t> payload);

class EmulatedDevice {
public:
    // Starts from sample_state(model).
    explicit EmulatedDevice(protocol::Model model);
    explicit EmulatedDevice(protocol::DeviceState initial);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    // Serves one connection (one end of a socketpair, say) on a new thread.
    void serve(UniqueFd socket);

    void set_silent(bool on);
    void set_ignore_settings(bool on);
    void set_stalled(bool on);
    void set_flood(bool on);
    void set_reply_delay(std::chrono::milliseconds delay);
    void set_split_writes(std::size_t chunk);  // 0 = one write per answer
    void set_reply_prefix(protocol::Bytes prefix);
    void corrupt_checksums(int count);
    void close_after_frames(std::size_t count);
    void close_mid_frame();
    void close();
    void inject(protocol::Bytes raw);
    // The batteries run down by one percent every `per_percent` (the right
    // bud a little slower), as read by each state request; zero stops it.
    // The demo uses it so that the battery history and the low-battery
    // warnings can be seen without earbuds.
    void set_battery_drain(std::chrono::milliseconds per_percent);

    // Every frame received so far, over all connections, in order.
    std::vector<HostFrame> frames() const;
    void clear_frames();
    // Waits until at least `count` frames have been received; false on time-out.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until no connection is open; false on time-out.
    bool wait_until_closed(std::chrono::milliseconds timeout) const;

    protocol::DeviceState state() const;
    void set_state(protocol::DeviceState state);
    // Connections served so far.
    std::size_t connections() const;

private:
    struct Session;
    enum class Outcome { Continue, Close };

    void run(Session& session);
    Outcome handle(Session& session, const HostFrame& frame);
    Outcome respond(Session& session, const HostFrame& frame);
    Outcome answer(Session& session, protocol::Bytes frame);
    void apply(const HostFrame& frame);
    void drain_batteries();  // under mutex_
    bool write_all(Session& session, std::span<const std::uint8_t> bytes);
    bool pause(Session& session, std::chrono::milliseconds duration);
    bool stopping(const Session& session) const;
    void wake_all();
    void reap_finished();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    protocol::DeviceState state_;
    std::vector<HostFrame> frames_;
    bool silent_ = false;
    bool ignore_settings_ = false;
    bool stalled_ = false;
    bool flood_ = false;
    std::chrono::milliseconds reply_delay_{0};
    std::size_t split_chunk_ = 0;
    protocol::Bytes prefix_;
    int corrupt_ = 0;
    std::optional<std::size_t> close_after_;
    bool close_mid_frame_ = false;
    std::chrono::milliseconds drain_per_percent_{0};
    std::chrono::steady_clock::time_point drain_start_{};
    std::optional<std::uint8_t> drain_from1_, drain_from2_;
    bool stopping_ = false;
    std::size_t served_ = 0;
    std::size_t open_ = 0;
    std::vector<std::unique_ptr<Session>> sessions_;
};

// A Dialer whose channels are planned by the test: refuse with an error
// number, never answer, or answer with an emulated device over a socketpair.
// Channels without a plan refuse with ECONNREFUSED. Every dial is recorded.
class EmulatorDialer final : public transport::Dialer {
public:
    struct Refuse {
        int error;  // errno, e.g. ECONNREFUSED
    };
    // An fd that never becomes writable, with in_progress set: the connect
    // attempt runs into its time-out.
    struct NeverAnswer {};
    struct Answer {
        std::shared_ptr<EmulatedDevice> device;
        bool in_progress = true;  // report EINPROGRESS (then poll and SO_ERROR), as RFCOMM does
    };
    using Plan = std::variant<Refuse, NeverAnswer, Answer>;

    struct Dial {
        transport::MacAddress address;
        std::uint8_t channel = 0;
    };

    EmulatorDialer() = default;
    // Shorthand: `device` answers on `channel`, every other channel refuses.
    explicit EmulatorDialer(std::shared_ptr<EmulatedDevice> device, std::uint8_t channel = 10);

    void set(std::uint8_t channel, Plan plan);
    void set_default(Plan plan);
    std::vector<Dial> dials() const;
    std::vector<std::uint8_t> dialled_channels() const;
    // What adapter_state() reports (Unknown unless set).
    void set_adapter_state(transport::AdapterState state);

    Result<transport::DialResult> dial(const transport::MacAddress& address, std::uint8_t channel) override;
    transport::AdapterState adapter_state() override;

private:
    mutable std::mutex mutex_;
    std::map<std::uint8_t, Plan> plans_;
    Plan default_plan_ = Refuse{111};  // ECONNREFUSED
    transport::AdapterState adapter_state_ = transport::AdapterState::Unknown;
    std::vector<Dial> dials_;
    std::vector<UniqueFd> held_;  // write ends of the never-answering pipes
};

}  // namespace hushlink::emulator
