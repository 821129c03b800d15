/*
 * Emulates a device at the far end of a stream socket, so the host's transport and protocol code
 * can run without hardware. EmulatorDialer gives each dial one end of a socket pair and passes the
 * other end to EmulatedDevice::serve, which starts one thread per session. Each session thread
 * polls its socket and an eventfd, cuts out host frames and records them. It answers state
 * requests and applies settings frames to one shared DeviceState. Everything the threads share
 * sits behind one mutex, including the fault switches (silence, stall, flood, delay, split or
 * corrupt writes, closing), and changed_ lets callers wait for frames or for sessions to close.
 * The destructor sets stopping_ and wakes every session before joining the threads.
 */
#include "emulator/emulated_device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <numeric>

#include "emulator/state_builder.hpp"

namespace hushlink::emulator {

namespace {

using protocol::Bytes;
using protocol::CommandId;
using namespace std::chrono_literals;

// Each frame starts with one of these five-byte headers: next_host_frame searches for the host's,
// and encode_device_frame writes the device's.
constexpr std::array<std::uint8_t, 5> kHostHeader = {0x08, 0xEE, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 5> kDeviceHeader = {0x09, 0xFF, 0x00, 0x00, 0x01};

// The sum of all the bytes, truncated to 8 bits: the bytes 0xF0 and 0x20 give 0x10.
std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Cuts host frames out of `buffer` the way the host cuts device frames:
// skip to the header, a length outside 10..4096 costs one byte.
std::optional<HostFrame> next_host_frame(Bytes& buffer) {
    while (buffer.size() >= 5) {
        auto at = std::search(buffer.begin(), buffer.end(), kHostHeader.begin(), kHostHeader.end());
        if (at == buffer.end()) return std::nullopt;
        // Bytes before a header are dropped. When no header is found, the buffer is kept whole,
        // because its tail may hold the start of one.
        buffer.erase(buffer.begin(), at);
        if (buffer.size() < 10) return std::nullopt;
        // This is the little-endian length of the whole frame, header and checksum included. For
        // example, 0x0C 0x00 gives 12: 5 header, 2 command, 2 length, 2 body and 1 checksum bytes.
        const std::size_t length = buffer[7] | (buffer[8] << 8);
        if (length < 10 || length > 4096) {
            // Dropping one byte moves past this header, so the next search finds a later one
            // instead of meeting the same bad length again.
            buffer.erase(buffer.begin());
            continue;
        }
        // An incomplete frame stays in the buffer until more bytes arrive.
        if (buffer.size() < length) return std::nullopt;
        HostFrame frame;
        frame.wire.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        frame.command = {frame.wire[5], frame.wire[6]};
        frame.body.assign(frame.wire.begin() + 9, frame.wire.end() - 1);
        // A frame with a bad checksum is still returned and recorded; respond ignores it.
        frame.checksum_ok = checksum(std::span(frame.wire).first(length - 1)) == frame.wire.back();
        frame.at = std::chrono::steady_clock::now();
        return frame;
    }
    return std::nullopt;
}

// Press kinds travel with their own codes in settings frames.
std::optional<Press> press_from_wire(std::uint8_t code) {
    switch (code) {
        case 2: return Press::Single;
        case 0: return Press::Double;
        case 5: return Press::Triple;
        case 1: return Press::Long;
        // An unknown code gives no press, so apply then matches no button slot.
        default: return std::nullopt;
    }
}

bool is_speaker(const protocol::Model& model) {
    return protocol::info(model).family == protocol::Family::Speaker;
}

using Kind = protocol::Model::Kind;

// These models carry an enable byte for each button slot (04 83), and apply uses it to keep a
// disabled slot disabled.
bool has_enable_bytes(const protocol::Model& model) {
    return model.kind == Kind::P20i || model.kind == Kind::A20i || model.kind == Kind::P2Mini;
}

constexpr CommandId id(std::uint8_t a, std::uint8_t b) { return {a, b}; }

}  // namespace

// The length counts every byte, so a 3-byte payload gives 13, written as 0x0D 0x00. The checksum
// covers every byte before it.
Bytes encode_device_frame(CommandId command, std::span<const std::uint8_t> payload) {
    Bytes frame(kDeviceHeader.begin(), kDeviceHeader.end());
    const std::size_t length = payload.size() + 10;
    frame.push_back(command[0]);
    frame.push_back(command[1]);
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(checksum(frame));
    return frame;
}

// ---------------------------------------------------------------------------
// EmulatedDevice

struct EmulatedDevice::Session {
    UniqueFd socket;
    UniqueFd wake;  // eventfd: something for this session to do (outbox, close, stop)
    // Frames queued by inject; only this session's thread sends them, after a wake.
    std::deque<Bytes> outbox;
    bool close_requested = false;
    // run sets this as its last step, and reap_finished joins and drops only sessions that have
    // it.
    bool finished = false;
    std::thread thread;
};

EmulatedDevice::EmulatedDevice(protocol::Model model) : EmulatedDevice(sample_state(model)) {}

// raw is rebuilt from the fields so that it matches them from the start.
EmulatedDevice::EmulatedDevice(protocol::DeviceState initial) : state_(std::move(initial)) {
    state_.raw = build_state_payload(state_);
}

// stopping_ is set under the lock before the wake, so a woken thread sees it; notify_all ends any
// pause in progress.
EmulatedDevice::~EmulatedDevice() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    wake_all();
    for (auto& session : sessions_) {
        if (session->thread.joinable()) session->thread.join();
    }
}

// Each call counts one connection served and one open, then hands the socket to a new thread. The
// Session is owned by sessions_, and the thread keeps a raw pointer to it, which stays valid until
// reap_finished or the destructor joins the thread.
void EmulatedDevice::serve(UniqueFd socket) {
    // Finished sessions are joined first, so repeated dials do not pile up ended threads.
    reap_finished();
    // The socket is made non-blocking so that run and write_all can wait in poll instead of in
    // recv or send.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    auto session = std::make_unique<Session>();
    session->socket = std::move(socket);
    session->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Session* raw = session.get();
    {
        std::lock_guard lock(mutex_);
        ++served_;
        ++open_;
        sessions_.push_back(std::move(session));
    }
    // The session is already in sessions_, so wake_all, close and inject reach it from here on.
    raw->thread = std::thread([this, raw] {
        // A new thread inherits its creator's name; give the device its own.
        ::pthread_setname_np(::pthread_self(), "hushlink-device");
        run(*raw);
    });
}

// Finished sessions are moved out under the lock and joined afterwards, so a join never holds
// mutex_, which run still takes in its last step.
void EmulatedDevice::reap_finished() {
    std::vector<std::unique_ptr<Session>> done;
    {
        std::lock_guard lock(mutex_);
        auto split = std::stable_partition(sessions_.begin(), sessions_.end(),
                                           [](const auto& s) { return !s->finished; });
        std::move(split, sessions_.end(), std::back_inserter(done));
        sessions_.erase(split, sessions_.end());
    }
    for (auto& s : done) {
        if (s->thread.joinable()) s->thread.join();
    }
}

// This adds one to each session's eventfd counter. run reads and resets the counter, so several
// wakes before one poll count as one.
void EmulatedDevice::wake_all() {
    std::lock_guard lock(mutex_);
    for (auto& session : sessions_) {
        const std::uint64_t one = 1;
        if (session->wake) (void)!::write(session->wake.get(), &one, sizeof one);
    }
}

// write_all checks this between sends, so a blocked write ends on stop or close.
bool EmulatedDevice::stopping(const Session& session) const {
    std::lock_guard lock(mutex_);
    return stopping_ || session.close_requested;
}

// Each pass rereads the stall and flood switches, polls, and then handles the wake, flooding and
// incoming bytes, in that order. Any way out of the loop closes the socket and marks the session
// finished, so wait_until_closed sees open_ drop.
void EmulatedDevice::run(Session& session) {
    Bytes buffer;
    std::array<std::uint8_t, 4096> chunk{};
    while (true) {
        bool stalled = false;
        bool flood = false;
        {
            std::lock_guard lock(mutex_);
            stalled = stalled_;
            flood = flood_;
        }
        // A stalled device leaves the socket alone (a negative fd is skipped by poll).
        const short wanted = static_cast<short>(POLLIN | (flood ? POLLOUT : 0));
        std::array<pollfd, 2> p{
            {{stalled ? -1 : session.socket.get(), wanted, 0}, {session.wake.get(), POLLIN, 0}}};
        // A signal restarts the pass; any other poll failure ends the session.
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The wake is handled first, so a stop or close ends the session before more bytes are
        // read or written.
        if (p[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(session.wake.get(), &count, sizeof count);
            std::deque<Bytes> out;
            {
                std::lock_guard lock(mutex_);
                if (stopping_ || session.close_requested) break;
                // The outbox is swapped out under the lock and written without it, so inject is
                // not held up by a slow peer.
                out.swap(session.outbox);
            }
            bool ok = true;
            for (const auto& bytes : out) {
                if (!(ok = write_all(session, bytes))) break;
            }
            if (!ok) break;
        }
        if (flood && (p[0].revents & POLLOUT)) {
            // A batch of state packets each time the socket has room.
            Bytes batch;
            {
                std::lock_guard lock(mutex_);
                const Bytes frame = encode_device_frame(protocol::kStateCommand, build_state_payload(state_));
                // Sixteen copies of one state frame, built once under the lock from the current
                // state.
                for (int i = 0; i < 16; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
            }
            if (!write_all(session, batch)) break;
        }
        // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and ends the
        // session.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(session.socket.get(), chunk.data(), chunk.size(), 0);
            if (n == 0) break;
            if (n < 0) {
                // A readiness report that brings no data is retried on the next pass.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                break;
            }
            // Bytes are appended, so a frame split over several reads is cut out once it is whole.
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            bool closing = false;
            // Every whole frame in the buffer is handled before the next poll, unless one of them
            // closes the session.
            while (auto frame = next_host_frame(buffer)) {
                if (handle(session, *frame) == Outcome::Close) {
                    closing = true;
                    break;
                }
            }
            if (closing) break;
        }
    }
    // The socket is closed before finished is set, so the peer has seen end of stream by the time
    // waiters are told.
    session.socket.reset();
    std::lock_guard lock(mutex_);
    session.finished = true;
    --open_;
    changed_.notify_all();
}

// Every frame is recorded before any reply, so wait_for_frames sees it. close_after_ counts down
// once per frame: close_after_frames(3) lets two frames through and closes after responding to the
// third, and a count of 0 or 1 closes on the next frame.
EmulatedDevice::Outcome EmulatedDevice::handle(Session& session, const HostFrame& frame) {
    bool close_after = false;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        if (close_after_) {
            if (*close_after_ <= 1) {
                close_after_.reset();
                close_after = true;
            } else {
                --*close_after_;
            }
        }
        changed_.notify_all();
    }
    const Outcome outcome = respond(session, frame);
    return close_after ? Outcome::Close : outcome;
}

// Only state requests, and charging requests to a speaker, get an answer; every other frame with a
// good checksum is a setting and goes to apply. Silence suppresses answers, but settings are still
// applied.
EmulatedDevice::Outcome EmulatedDevice::respond(Session& session, const HostFrame& frame) {
    if (!frame.checksum_ok) return Outcome::Continue;
    bool silent = false;
    bool speaker = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        silent = silent_;
        speaker = is_speaker(state_.model);
        delay = reply_delay_;
    }
    const bool request = frame.command == protocol::kStateCommand ||
                         (frame.command == protocol::kSpeakerChargingCommand && speaker);
    if (!request) {
        apply(frame);
        return Outcome::Continue;
    }
    if (silent) return Outcome::Continue;
    // The answer is built after the delay, from the state at that moment.
    if (delay > 0ms && !pause(session, delay)) return Outcome::Close;
    Bytes answer_frame;
    {
        std::lock_guard lock(mutex_);
        if (frame.command == protocol::kStateCommand) {
            // Batteries drain only when a state answer is built, so the levels move as the host
            // polls.
            drain_batteries();
            answer_frame = encode_device_frame(protocol::kStateCommand, build_state_payload(state_));
        } else {
            // A speaker's charging answer is one byte: 1 while charging1 is set, else 0.
            const std::uint8_t charging = state_.charging1 ? 1 : 0;
            answer_frame = encode_device_frame(protocol::kSpeakerChargingCommand, std::array{charging});
        }
    }
    return answer(session, std::move(answer_frame));
}

// The drain starts from the current levels. Later answers compute each level from this start and
// the time since, not by repeated subtraction; a pace of zero or less turns draining off.
void EmulatedDevice::set_battery_drain(std::chrono::milliseconds per_percent) {
    std::lock_guard lock(mutex_);
    drain_per_percent_ = per_percent;
    drain_start_ = std::chrono::steady_clock::now();
    drain_from1_ = state_.battery1;
    drain_from2_ = state_.battery2;
}

// For example, with 1000 ms per percent and 30 s elapsed, battery1 goes from 80 to 50, and
// battery2, at 0.8 of that pace, goes from 80 to 56. Levels stop at 0, fractions are cut off, an
// absent battery stays absent, and both charging flags are cleared.
void EmulatedDevice::drain_batteries() {
    if (drain_per_percent_ <= 0ms) return;
    const auto elapsed = std::chrono::steady_clock::now() - drain_start_;
    const auto spent = [&](std::optional<std::uint8_t> from, double pace) -> std::optional<std::uint8_t> {
        if (!from) return from;
        const double percent = std::chrono::duration<double>(elapsed) / drain_per_percent_ * pace;
        return static_cast<std::uint8_t>(std::max(0.0, *from - percent));
    };
    state_.battery1 = spent(drain_from1_, 1.0);
    state_.battery2 = spent(drain_from2_, 0.8);
    state_.charging1 = state_.charging2 = false;
}

// The reply prefix and split size are reread for each answer. Each corrupted answer uses up one of
// corrupt_ and gets its checksum byte raised by one. close_mid_frame is cleared here, so only one
// answer is cut to half its length and then followed by a close.
EmulatedDevice::Outcome EmulatedDevice::answer(Session& session, Bytes frame) {
    Bytes prefix;
    std::size_t split = 0;
    bool mid_frame = false;
    {
        std::lock_guard lock(mutex_);
        prefix = prefix_;
        split = split_chunk_;
        if (corrupt_ > 0) {
            --corrupt_;
            frame.back() = static_cast<std::uint8_t>(frame.back() + 1);
        }
        mid_frame = std::exchange(close_mid_frame_, false);
    }
    if (mid_frame) frame.resize(frame.size() / 2);
    Bytes out = std::move(prefix);
    out.insert(out.end(), frame.begin(), frame.end());
    if (split == 0) {
        if (!write_all(session, out)) return Outcome::Close;
    } else {
        // The prefix and the frame are split as one stream: 25 bytes with a split of 10 go out as
        // 10, 10 and 5 bytes, with a 1 ms pause between pieces.
        for (std::size_t at = 0; at < out.size(); at += split) {
            const std::size_t n = std::min(split, out.size() - at);
            if (!write_all(session, std::span(out).subspan(at, n))) return Outcome::Close;
            if (at + n < out.size() && !pause(session, 1ms)) return Outcome::Close;
        }
    }
    return mid_frame ? Outcome::Close : Outcome::Continue;
}

// Optional features change only when the state already has them, so a setting for an absent
// feature is dropped. raw is rebuilt at the end, so the next state answer reflects the change.
void EmulatedDevice::apply(const HostFrame& frame) {
    std::lock_guard lock(mutex_);
    if (ignore_settings_) return;
    auto& s = state_;
    const auto& b = frame.body;
    const auto c = frame.command;
    const bool speaker = is_speaker(s.model);
    // A setting counts as on when the first body byte is 1.
    const bool on = !b.empty() && b[0] == 1;

    if (speaker) {
        if (c == id(0x02, 0x8B) && !b.empty()) {
            s.eq_preset = b[0];
            if (b[0] != protocol::kSpeakerCustomPreset) s.eq_bands.reset();
        } else if (c == id(0x02, 0x88) && b.size() >= 10) {
            // Records 1, 2 and 3 of the body carry LOW, MID and HIGH.
            s.eq_bands = std::array<std::int16_t, 10>{static_cast<std::int16_t>(b[3] - 120),
                                                      static_cast<std::int16_t>(b[6] - 120),
                                                      static_cast<std::int16_t>(b[9] - 120)};
        }
        // 02 84 (step 1 of the custom curve) changes nothing visible.
    } else if (c == id(0x02, 0x83) && b.size() >= 12) {
        // The preset is little-endian in the first two bytes, followed by ten band bytes each
        // offset by 120: 0x01 0x00 gives preset 1, and a band byte of 126 gives 6.
        s.eq_preset = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        std::array<std::int16_t, 10> bands{};
        for (std::size_t i = 0; i < 10; ++i) bands[i] = static_cast<std::int16_t>(b[2 + i] - 120);
        s.eq_bands = bands;
    } else if (c == id(0x01, 0x87) && !b.empty()) {
        // Only the P20i and P30i report a gaming mode; the others ignore the frame.
        if (s.model.kind == Kind::P20i || s.model.kind == Kind::P30i) s.gaming = on;
    } else if (c == id(0x01, 0x83) && !b.empty()) {
        if (s.model.kind != Kind::Generic && s.model.kind != Kind::Catalog) s.touch_tone = on;
    } else if ((c == id(0x04, 0x81) || c == id(0x04, 0x83)) && b.size() >= 3) {
        // The body holds the side, the press code, then the action byte. Both of its nibbles are
        // stored, and tws_both chooses which one becomes the action.
        const auto press = press_from_wire(b[1]);
        auto slot = std::find_if(s.buttons.begin(), s.buttons.end(), [&](const protocol::ButtonSlot& x) {
            return press && static_cast<std::uint8_t>(x.side) == b[0] && x.press == *press;
        });
        if (slot != s.buttons.end()) {
            const auto nibble = [&] { return s.tws_both ? slot->low : slot->high; };
            const bool enable_bytes = has_enable_bytes(s.model);
            if (c == id(0x04, 0x81)) {
                // On enable-byte models, a slot switched off while its nibble still held an action
                // stays off when only its action byte is rewritten.
                const bool was_disabled = enable_bytes && slot->action == protocol::kActionOff &&
                                          nibble() != protocol::kActionOff;
                slot->low = b[2] & 0x0F;
                slot->high = b[2] >> 4;
                slot->action = was_disabled ? protocol::kActionOff : nibble();
            } else if (enable_bytes) {
                // 04 83 with a 1 restores the stored nibble as the action; any other value
                // switches the slot off.
                slot->action = b[2] == 1 ? nibble() : protocol::kActionOff;
            }
        }
    } else if (c == id(0x04, 0x82)) {
        // A reset restores the buttons of the model's sample state.
        s.buttons = sample_state(s.model).buttons;
    } else if (c == id(0x06, 0x81)) {
        if (s.noise) {
            // A body that does not parse leaves the noise setting unchanged.
            if (auto noise = protocol::parse_noise(b)) s.noise = *noise;
        }
    } else if (c == id(0x06, 0x82) && !b.empty()) {
        if (s.ambient_cycle) s.ambient_cycle = b[0];
    } else if (c == id(0x02, 0x86) && !b.empty()) {
        if (s.surround) s.surround = on;
    } else if (c == id(0x01, 0x86) && b.size() >= 2) {
        if (s.auto_power_off) s.auto_power_off = protocol::AutoPowerOff{b[0] == 1, b[1]};
    } else if (c == id(0x10, 0x82) && !b.empty()) {
        if (s.low_battery_prompt) s.low_battery_prompt = on;
    } else if (c == id(0x0B, 0x84) && !b.empty()) {
        if (s.dual_connections) s.dual_connections = on;
    }
    s.raw = build_state_payload(s);
}

// Sends the whole span on the non-blocking socket, waiting in poll whenever the socket is full. It
// returns false on stop or close, on a send error other than would-block or interrupt, or on an
// error or hang-up reported for the socket. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool EmulatedDevice::write_all(Session& session, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stopping(session)) return false;
        const ssize_t n = ::send(session.socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        // Full: wait until the peer reads, or until told to stop.
        std::array<pollfd, 2> p{{{session.socket.get(), POLLOUT, 0}, {session.wake.get(), POLLIN, 0}}};
        if (::poll(p.data(), p.size(), -1) < 0 && errno != EINTR) return false;
        if (p[0].revents & (POLLERR | POLLHUP)) return false;
        if (p[1].revents & POLLIN) {
            // Keep the wake-up for the main loop unless it means stop.
            if (stopping(session)) return false;
        }
        if (!(p[0].revents & POLLOUT) && (p[1].revents & POLLIN)) {
            // Only the wake fired (an inject queued more): wait for the socket alone a little.
            pollfd s{session.socket.get(), POLLOUT, 0};
            (void)::poll(&s, 1, 10);
        }
    }
    return true;
}

// Returns true when the whole duration passed, and false if a stop or close came first. Both close
// and the destructor notify changed_, so the wait ends at once.
bool EmulatedDevice::pause(Session& session, std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_ || session.close_requested; });
}

void EmulatedDevice::set_silent(bool on) {
    std::lock_guard lock(mutex_);
    silent_ = on;
}
void EmulatedDevice::set_ignore_settings(bool on) {
    std::lock_guard lock(mutex_);
    ignore_settings_ = on;
}
// The wake makes running sessions redo their poll with the socket left out or put back in.
void EmulatedDevice::set_stalled(bool on) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = on;
    }
    wake_all();
}
// The wake lets running sessions start or stop asking poll for room to write.
void EmulatedDevice::set_flood(bool on) {
    {
        std::lock_guard lock(mutex_);
        flood_ = on;
    }
    wake_all();
}
void EmulatedDevice::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    reply_delay_ = delay;
}
// A chunk of 0 writes each answer at once; any other value splits it as answer does.
void EmulatedDevice::set_split_writes(std::size_t chunk) {
    std::lock_guard lock(mutex_);
    split_chunk_ = chunk;
}
void EmulatedDevice::set_reply_prefix(Bytes prefix) {
    std::lock_guard lock(mutex_);
    prefix_ = std::move(prefix);
}
// The next `count` answers get a wrong checksum; this replaces any count left over.
void EmulatedDevice::corrupt_checksums(int count) {
    std::lock_guard lock(mutex_);
    corrupt_ = count;
}
// This replaces any countdown in progress; handle counts it down.
void EmulatedDevice::close_after_frames(std::size_t count) {
    std::lock_guard lock(mutex_);
    close_after_ = count;
}
// One-shot: the next answer uses it and clears it.
void EmulatedDevice::close_mid_frame() {
    std::lock_guard lock(mutex_);
    close_mid_frame_ = true;
}

// Marks every current session for closing; sessions served later are not affected. The notify ends
// pauses in progress, and the wake ends polls.
void EmulatedDevice::close() {
    {
        std::lock_guard lock(mutex_);
        for (auto& session : sessions_) session->close_requested = true;
        changed_.notify_all();
    }
    wake_all();
}

// Queues a copy of raw for every session still running; sessions served later do not get it.
void EmulatedDevice::inject(Bytes raw) {
    {
        std::lock_guard lock(mutex_);
        for (auto& session : sessions_) {
            if (!session->finished) session->outbox.push_back(raw);
        }
    }
    wake_all();
}

std::vector<HostFrame> EmulatedDevice::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void EmulatedDevice::clear_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

// Waits until the number of frames recorded since the last clear_frames reaches count; returns
// false on time-out.
bool EmulatedDevice::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

// The last step of every session lowers open_ and notifies, so this returns true once no session
// is running.
bool EmulatedDevice::wait_until_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_ == 0; });
}

protocol::DeviceState EmulatedDevice::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// raw is rebuilt to match the given fields, whatever raw the caller passed in.
void EmulatedDevice::set_state(protocol::DeviceState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    state_.raw = build_state_payload(state_);
}

// Counts every session ever served, whether it has ended or not.
std::size_t EmulatedDevice::connections() const {
    std::lock_guard lock(mutex_);
    return served_;
}

// ---------------------------------------------------------------------------
// EmulatorDialer

EmulatorDialer::EmulatorDialer(std::shared_ptr<EmulatedDevice> device, std::uint8_t channel) {
    // The device answers this channel; other channels follow the default plan unless set
    // otherwise.
    plans_[channel] = Answer{std::move(device)};
}

void EmulatorDialer::set(std::uint8_t channel, Plan plan) {
    std::lock_guard lock(mutex_);
    plans_[channel] = std::move(plan);
}

void EmulatorDialer::set_default(Plan plan) {
    std::lock_guard lock(mutex_);
    default_plan_ = std::move(plan);
}

std::vector<EmulatorDialer::Dial> EmulatorDialer::dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
}

// Channels in dial order, repeats included.
std::vector<std::uint8_t> EmulatorDialer::dialled_channels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> channels;
    for (const auto& d : dials_) channels.push_back(d.channel);
    return channels;
}

void EmulatorDialer::set_adapter_state(transport::AdapterState state) {
    std::lock_guard lock(mutex_);
    adapter_state_ = state;
}

transport::AdapterState EmulatorDialer::adapter_state() {
    std::lock_guard lock(mutex_);
    return adapter_state_;
}

// Every dial is recorded first, refused ones included. Refuse fails with its OS error. NeverAnswer
// returns the read end of a pipe and keeps the write end in held_, so reads never see end of file.
// Answer connects a socket pair and lets the device serve the far end.
Result<transport::DialResult> EmulatorDialer::dial(const transport::MacAddress& address, std::uint8_t channel) {
    Plan plan;
    {
        std::lock_guard lock(mutex_);
        dials_.push_back({address, channel});
        auto it = plans_.find(channel);
        // The plan is copied so it can still be used after the lock is released.
        plan = it != plans_.end() ? it->second : default_plan_;
    }
    if (auto* refuse = std::get_if<Refuse>(&plan)) return std::unexpected(Error::os(refuse->error));
    if (std::holds_alternative<NeverAnswer>(plan)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) return std::unexpected(Error::os(errno));
        std::lock_guard lock(mutex_);
        held_.emplace_back(fds[1]);
        return transport::DialResult{UniqueFd(fds[0]), true};
    }
    auto& answer = std::get<Answer>(plan);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) {
        return std::unexpected(Error::os(errno));
    }
    answer.device->serve(UniqueFd(fds[1]));
    // in_progress is passed on as the plan gives it.
    return transport::DialResult{UniqueFd(fds[0]), answer.in_progress};
}

}  // namespace hushlink::emulator
