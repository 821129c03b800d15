// The RFCOMM link, driven directly on the test's thread: channel search,
// error wording, the first-state wait, and hostile byte streams.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "harness.hpp"
#include "emulator/emulated_device.hpp"
#include "transport/link.hpp"

namespace hushlink::transport {
namespace {

using namespace hushlink::testing;
using namespace hushlink::emulator;
using protocol::Model;

// Lower-case input; parse_mac turns it into kCanonical, which is the form every event and message
// quotes.
constexpr const char* kMac = "0a:1b:2c:3d:4e:5f";
constexpr const char* kCanonical = "0A:1B:2C:3D:4E:5F";

class LinkTest : public ::testing::Test {
protected:
    // The event channel receives everything the link reports. The command channel matters only in
    // tests that set wake_fd and a cancel that reads it.
    LinkTest() {
        auto [ctx, crx] = make_channel<Command>();
        commands_tx = std::move(ctx);
        commands = std::move(crx);
        auto [etx, erx] = make_channel<WorkerEvent>();
        events_tx = std::move(etx);
        events_rx = std::move(erx);
    }

    Result<RfcommLink> open(std::optional<std::uint8_t> channel = std::nullopt,
                            std::optional<Model> model = std::nullopt, const char* mac = kMac) {
        // Every open in a test goes through the same dialer, so the answers set on it and its
        // record of dials carry over between opens.
        return open_link(*dialer, mac, channel, model, events_tx, cancel, wake_fd);
    }

    std::vector<WorkerEvent> events() {
        std::vector<WorkerEvent> out;
        while (auto e = events_rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }

    // Receive steps until `done` or the time runs out, checking the buffer cap after every step.
    Result<void> receive_until(RfcommLink& link, std::function<bool()> done, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // The loop ends when done holds, when the deadline passes or when a step fails. Running
        // out of time still returns success, so callers must check their own condition afterwards.
        while (!done() && Clock::now() < deadline) {
            auto step = receive_step(link, 50ms, events_tx);
            // largest_buffer keeps the maximum over every step of the test; the noise test reads
            // it.
            largest_buffer = std::max(largest_buffer, link.buffer.size());
            EXPECT_LE(link.buffer.size(), 65536u);
            if (!step) return step;
        }
        return {};
    }

    std::shared_ptr<EmulatorDialer> dialer = std::make_shared<EmulatorDialer>();
    std::size_t largest_buffer = 0;
    Sender<Command> commands_tx;
    Receiver<Command> commands;
    OpenCancel cancel;  // empty: never cancelled
    // -1 gives the opening no extra descriptor to wake on. One test sets it to the command
    // receiver's wake descriptor.
    int wake_fd = -1;
    Sender<WorkerEvent> events_tx;
    Receiver<WorkerEvent> events_rx;
};

// ---- opening ------------------------------------------------------------------

TEST_F(LinkTest, OpensOnChannelTenAndWaitsForTheFirstState) {
    auto device = std::make_shared<EmulatedDevice>(Model::p30i());
    // Channel 10 is the first the search dials, so a single dial reaches the device.
    dialer->set(10, EmulatorDialer::Answer{device});
    auto link = open();
    ASSERT_TRUE(link) << link.error().full_text();
    EXPECT_EQ(link->channel, 10);
    EXPECT_EQ(link->address.text(), kCanonical);
    EXPECT_EQ(link->connection.model, Model::p30i());
    ASSERT_TRUE(link->connection.state);
    EXPECT_EQ(*link->connection.state, device->state());
    EXPECT_EQ(dialer->dialled_channels(), std::vector<std::uint8_t>{10});

    const auto seen = events();
    // The exact order: Connecting, the channel-open log, the sent request, the received state
    // frame, and then the State event.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(describe(seen[0]), std::string("Connecting(") + kCanonical + ")");
    EXPECT_EQ(describe(seen[1]), "Log(RFCOMM-канал 10 открыт)");
    EXPECT_EQ(describe(seen[2]), "Log(→ 08ee00000001010a0002)");
    EXPECT_EQ(describe(seen[3]), "Log(← " + hex_of(encode_device_frame(protocol::kStateCommand, device->state().raw)) + ")");
    EXPECT_TRUE(std::holds_alternative<ev::State>(seen[4]));
}

TEST_F(LinkTest, AGivenModelSkipsDetectionAndASpeakerIsAlsoAskedForCharging) {
    // The A3951 layout has no serial, so it connects only with its model given.
    auto model = protocol::identity(*protocol::find_by_id("A3951"));
    auto device = std::make_shared<EmulatedDevice>(model);
    dialer->set(10, EmulatorDialer::Answer{device, false});
    auto link = open(std::nullopt, model);
    ASSERT_TRUE(link) << link.error().full_text();
    EXPECT_EQ(link->connection.model, model);

    auto speaker = protocol::identity(*protocol::find_by_id("A31X1"));
    auto other = std::make_shared<EmulatedDevice>(speaker);
    // Replacing the answer on channel 10 lets the same dialer serve the second open.
    dialer->set(10, EmulatorDialer::Answer{other});
    auto speaker_link = open(std::nullopt, speaker);
    ASSERT_TRUE(speaker_link) << speaker_link.error().full_text();
    // The device records frames on its own side, so the test waits for two of them before reading
    // them.
    ASSERT_TRUE(other->wait_for_frames(2, 1000ms));
    const auto frames = other->frames();
    // The first frame matches the request every opening sends; this model gets a second, different
    // frame after it.
    EXPECT_EQ(hex_of(frames[0].wire), "08ee00000001010a0002");
    EXPECT_EQ(hex_of(frames[1].wire), "08ee00000001040a0005");
}

TEST_F(LinkTest, ABadAddressFailsBeforeConnecting) {
    // Only five parts, so parsing fails before any event is sent or any channel is dialled.
    auto link = open(std::nullopt, std::nullopt, "AA:BB:CC:DD:EE");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "некорректный MAC-адрес «AA:BB:CC:DD:EE», ожидается AA:BB:CC:DD:EE:FF");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(dialer->dials().empty());
}

TEST_F(LinkTest, SearchTriesAllFifteenChannelsInOrderAndQuotesTheLastError) {
    // Every channel refuses except 15, which resets. Because 15 is the last in the search order,
    // its error is the one quoted.
    dialer->set_default(EmulatorDialer::Refuse{ECONNREFUSED});
    dialer->set(15, EmulatorDialer::Refuse{ECONNRESET});
    auto link = open();
    ASSERT_FALSE(link);
    const auto& order = kChannelSearchOrder;
    EXPECT_EQ(dialer->dialled_channels(), std::vector<std::uint8_t>(order.begin(), order.end()));
    EXPECT_EQ(link.error().full_text(),
              fmt::format("не удалось открыть RFCOMM-канал к {} ({}); проверьте, что наушники включены и сопряжены",
                          kCanonical, Error::os(ECONNRESET).full_text()));
    // Here the OS error is part of the message rather than a chained cause, unlike the fatal
    // errors below.
    EXPECT_EQ(link.error().cause(), nullptr);
    for (const auto& d : dialer->dials()) EXPECT_EQ(d.address.text(), kCanonical);
}

TEST_F(LinkTest, AllChannelsRefusingQuoteConnectionRefused) {
    // No answers are configured, so the dialer's default refuses every one of the 15 dials.
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(dialer->dials().size(), 15u);
    EXPECT_EQ(link.error().full_text(),
              fmt::format("не удалось открыть RFCOMM-канал к {} (Connection refused (os error 111)); "
                          "проверьте, что наушники включены и сопряжены",
                          kCanonical));
}

TEST_F(LinkTest, AGivenChannelIsTriedAlone) {
    // A given channel turns off the search, even when that channel fails.
    auto link = open(std::uint8_t{3});
    ASSERT_FALSE(link);
    EXPECT_EQ(dialer->dialled_channels(), std::vector<std::uint8_t>{3});
}

// One fatal case: the errno channel 10 fails with, the expected message as a format string with
// MAC placeholders, and the adapter state the dialer reports.
struct StopCase {
    int error;
    const char* message;
    AdapterState adapter = AdapterState::Unknown;
};

class FatalConnectErrors : public LinkTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FatalConnectErrors, StopTheSearchAtOnce) {
    // Only channel 10 fails fatally, and the search would move on to channel 1 next, so a single
    // dial proves that the search stopped.
    dialer->set(10, EmulatorDialer::Refuse{GetParam().error});
    dialer->set_adapter_state(GetParam().adapter);
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(dialer->dialled_channels(), std::vector<std::uint8_t>{10});
    // The MAC is passed twice so that messages with two placeholders fill both; fmt ignores
    // arguments that a message does not use.
    EXPECT_EQ(link.error().message(), fmt::format(fmt::runtime(GetParam().message), kCanonical, kCanonical));
    ASSERT_NE(link.error().cause(), nullptr);
    // The full text is the message, then ": ", then the OS error's own text.
    EXPECT_EQ(link.error().full_text(), link.error().message() + ": " + Error::os(GetParam().error).full_text());
}

constexpr const char* kNotAnswering = "наушники {} не отвечают; включите их и проверьте сопряжение";
constexpr const char* kNoAccess =
    "нет доступа к RFCOMM для {}; спарьте наушники один раз: bluetoothctl --agent NoInputNoOutput pair {}";

constexpr const char* kNoBluetooth =
    "в ядре нет поддержки Bluetooth (модуль bluetooth не загружен); загрузите его: sudo modprobe bluetooth";
constexpr const char* kNoRfcomm =
    "в ядре нет поддержки RFCOMM (модуль rfcomm не загружен); загрузите его: sudo modprobe rfcomm";
constexpr const char* kNoAdapter =
    "Bluetooth-адаптер не найден; подключите адаптер и проверьте, что система его видит: bluetoothctl list";
// Both EHOSTUNREACH and ETIMEDOUT map to this message when the adapter is reported off.
constexpr const char* kAdapterOff =
    "Bluetooth-адаптер выключен; включите его: bluetoothctl power on (если он заблокирован: rfkill unblock "
    "bluetooth)";

// The kernel answers "no route to host" at once when there is no adapter up;
// only a working adapter leaves the device itself to blame.
INSTANTIATE_TEST_SUITE_P(
    Errors, FatalConnectErrors,
    ::testing::Values(StopCase{ETIMEDOUT, kNotAnswering}, StopCase{EHOSTDOWN, kNotAnswering},
                      StopCase{EHOSTUNREACH, kNotAnswering}, StopCase{EHOSTUNREACH, kNotAnswering, AdapterState::On},
                      StopCase{EHOSTUNREACH, kNoAdapter, AdapterState::None},
                      StopCase{EHOSTUNREACH, kAdapterOff, AdapterState::Off},
                      StopCase{ETIMEDOUT, kAdapterOff, AdapterState::Off}, StopCase{EPERM, kNoAccess},
                      StopCase{EACCES, kNoAccess}, StopCase{EAFNOSUPPORT, kNoBluetooth},
                      StopCase{EPROTONOSUPPORT, kNoRfcomm}));

TEST_F(LinkTest, PermissionDeniedReadsAsTheAdviceToPair) {
    dialer->set_default(EmulatorDialer::Refuse{ECONNREFUSED});
    // Channel 2 is third in the search. The refusals on 10 and 1 let the search go on, but access
    // denied ends it.
    dialer->set(2, EmulatorDialer::Refuse{EACCES});
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(dialer->dialled_channels(), (std::vector<std::uint8_t>{10, 1, 2}));
    EXPECT_EQ(link.error().full_text(),
              "нет доступа к RFCOMM для 0A:1B:2C:3D:4E:5F; спарьте наушники один раз: bluetoothctl --agent "
              "NoInputNoOutput pair 0A:1B:2C:3D:4E:5F: Permission denied (os error 13)");
}

TEST_F(LinkTest, AChannelThatNeverAnswersTimesOutAndIsRemembered) {
    dialer->set(7, EmulatorDialer::NeverAnswer{});
    const auto start = Clock::now();
    auto link = open(std::uint8_t{7});
    const auto took = Clock::now() - start;
    ASSERT_FALSE(link);
    // The limit for one attempt is about 1.2 s; the upper bound leaves room for scheduling.
    EXPECT_GE(took, 1200ms);
    EXPECT_LT(took, 1700ms);
    EXPECT_EQ(link.error().full_text(),
              fmt::format("не удалось открыть RFCOMM-канал к {} (таймаут подключения); "
                          "проверьте, что наушники включены и сопряжены",
                          kCanonical));
}

TEST_F(LinkTest, NoNewAttemptAfterFourteenSeconds) {
    dialer->set_default(EmulatorDialer::NeverAnswer{});
    const auto start = Clock::now();
    auto link = open();
    const auto took = Clock::now() - start;
    ASSERT_FALSE(link);
    // Attempts start at 0, 1.2, …, 13.2 s; the one due at 14.4 s is not made.
    EXPECT_EQ(dialer->dialled_channels(), (std::vector<std::uint8_t>{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
    EXPECT_GE(took, 14400ms);
    EXPECT_LT(took, 15500ms);
    EXPECT_NE(link.error().full_text().find("(таймаут подключения)"), std::string::npos);
}

TEST_F(LinkTest, CancelIsAskedBeforeEveryAttemptAndStopsTheSearch) {
    int asked = 0;
    // The first two asks, before channels 10 and 1, return false. The third returns true, so
    // channel 2 is never dialled.
    cancel = [&] { return ++asked == 3; };
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "подключение отменено");
    EXPECT_EQ(dialer->dialled_channels(), (std::vector<std::uint8_t>{10, 1}));
}

// A command arriving during the first-state wait wakes it at once; the opening
// asks whether to stop instead of sitting out the five seconds.
TEST_F(LinkTest, CancelDuringTheFirstStateWaitIsAskedAsSoonAsACommandArrives) {
    auto device = std::make_shared<EmulatedDevice>(Model::p30i());
    device->set_silent(true);
    dialer->set(10, EmulatorDialer::Answer{device});
    wake_fd = commands.wake_fd();
    cancel = [&] {
        // Returns true only when a command is waiting.
        commands.clear_wake();
        return commands.try_recv().has_value();
    };
    std::thread sender([&] {
        // The first frame the device gets is the state request, so the command arrives during the
        // first-state wait.
        ASSERT_TRUE(device->wait_for_frames(1, 3000ms));
        commands_tx.send(cmd::Disconnect{});
    });
    const auto start = Clock::now();
    auto link = open();
    const auto took = Clock::now() - start;
    // The thread is joined before the assertions so it never outlives the locals it captures.
    sender.join();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "подключение отменено");
    EXPECT_LT(took, 2000ms) << "not the five seconds of the first-state wait";
    // A failed open leaves the device side closed.
    EXPECT_TRUE(device->wait_until_closed(1000ms));
}

TEST_F(LinkTest, ASilentDeviceFailsAfterFiveSeconds) {
    auto device = std::make_shared<EmulatedDevice>(Model::p30i());
    // A silent device answers nothing, so the opening waits out the full first-state limit.
    device->set_silent(true);
    dialer->set(10, EmulatorDialer::Answer{device});
    const auto start = Clock::now();
    auto link = open();
    const auto took = Clock::now() - start;
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "наушники не прислали пакет состояния (модель не определена)");
    EXPECT_GE(took, 5000ms);
    EXPECT_LT(took, 5600ms);
    // Asked once.
    EXPECT_EQ(device->frames().size(), 1u);
    EXPECT_TRUE(device->wait_until_closed(1000ms));
}

TEST_F(LinkTest, TheDeviceClosingDuringTheFirstStateWaitEndsOpen) {
    auto device = std::make_shared<EmulatedDevice>(Model::p20i());
    device->set_silent(true);
    // The device hangs up right after it receives the request.
    device->close_after_frames(1);
    dialer->set(10, EmulatorDialer::Answer{device});
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "наушники закрыли соединение");
    EXPECT_EQ(link.error().kind(), ErrorKind::ConnectionReset);
}

TEST_F(LinkTest, AnUnrecognisedPacketIsLoggedAndTheWaitGoesOn) {
    // A3951 without a given model: its packet carries nothing to recognise by.
    auto device = std::make_shared<EmulatedDevice>(protocol::identity(*protocol::find_by_id("A3951")));
    device->close_after_frames(1);  // answers once, then hangs up
    dialer->set(10, EmulatorDialer::Answer{device});
    auto link = open();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "наушники закрыли соединение");
    const auto lines = log_lines(events());
    // The four lines are the channel open, the sent request, the received packet and the
    // complaint; the wait went on until the device hung up.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "не удалось определить модель по пакету состояния");
}

TEST_F(LinkTest, ALateFirstStateWithinTheWaitIsTaken) {
    auto device = std::make_shared<EmulatedDevice>(Model::p20i());
    // The 700 ms delay falls inside the five-second first-state wait.
    device->set_reply_delay(700ms);
    dialer->set(10, EmulatorDialer::Answer{device});
    const auto start = Clock::now();
    auto link = open();
    ASSERT_TRUE(link) << link.error().full_text();
    EXPECT_GE(Clock::now() - start, 700ms);
    EXPECT_EQ(link->connection.model, Model::p20i());
}

// Without Bluetooth in the kernel the production dialer fails with the
// system's error; with it, dialling would page a real device, so skip.
TEST(RfcommDialer, ReportsTheSocketErrorAsAnOsError) {
    // If this probe opens, dialling would reach real hardware, so the test skips.
    const int probe = ::socket(31, SOCK_STREAM | SOCK_CLOEXEC, 3);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this machine has Bluetooth sockets";
    }
    // errno is read right after the failed call, before anything else can overwrite it.
    const int expected = errno;
    auto dialed = rfcomm_dialer()->dial(*parse_mac("00:11:22:33:44:55"), 1);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().kind(), ErrorKind::Os);
    EXPECT_EQ(dialed.error().os_code(), expected);
    EXPECT_EQ(dialed.error().full_text(), Error::os(expected).full_text());
}

// The same machine through open_link: a message about the kernel rather than
// about the earbuds.
TEST(RfcommDialer, WithoutBluetoothInTheKernelOpenSaysSoAfterOneAttempt) {
    const int probe = ::socket(31, SOCK_STREAM | SOCK_CLOEXEC, 3);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this machine has Bluetooth sockets";
    }
    // Only the EAFNOSUPPORT failure has a message this test knows.
    if (errno != EAFNOSUPPORT) GTEST_SKIP() << "Bluetooth sockets fail here with " << Error::os(errno).full_text();
    auto [tx, rx] = make_channel<WorkerEvent>();
    // An empty cancel is never asked to stop.
    auto link = open_link(*rfcomm_dialer(), "00:11:22:33:44:55", std::nullopt, std::nullopt, tx, {});
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), std::string(kNoBluetooth) + ": " + Error::os(EAFNOSUPPORT).full_text());
}

// ---- an open link ---------------------------------------------------------------

class AnOpenLinkToP30i : public LinkTest {
protected:
    void SetUp() override {
        device = std::make_shared<EmulatedDevice>(Model::p30i());
        dialer->set(10, EmulatorDialer::Answer{device});
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error().full_text();
        // link is filled only after open succeeded; every test dereferences it.
        link.emplace(std::move(*opened));
        (void)events();
    }

    // Requests the state and reads until a State event arrives.
    std::optional<protocol::DeviceState> next_state(std::chrono::milliseconds limit = 2000ms) {
        // lines is a member, so log lines pile up across calls within one test.
        EXPECT_TRUE(request_state(*link, events_tx));
        std::optional<protocol::DeviceState> state;
        auto done = receive_until(*link, [&] {
            for (auto& e : events()) {
                if (auto* s = std::get_if<ev::State>(&e)) state = s->state;
                if (auto* l = std::get_if<ev::Log>(&e)) lines.push_back(l->line);
            }
            return state.has_value();
        }, limit);
        // A timeout in receive_until still counts as success, so a missing state shows up as
        // nullopt.
        EXPECT_TRUE(done) << done.error().full_text();
        return state;
    }

    std::shared_ptr<EmulatedDevice> device;
    std::optional<RfcommLink> link;
    std::vector<std::string> lines;
};

TEST_F(AnOpenLinkToP30i, GarbageFalseHeadersAndSplitWritesStillDecode) {
    // Garbage, a false header (length 0xFFFF), a truncated header, then the frame in 3-byte writes.
    device->set_reply_prefix(bytes_of("aa 55 09 ff 00 00 01 01 01 ff ff 09 ff 00 13"));
    // The valid frame arrives in writes of 3 bytes, so the parser must join partial reads.
    device->set_split_writes(3);
    auto state = next_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, device->state());
    // Exactly one received-frame log line means none of the false headers was taken for a frame.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("← ", 0) == 0; }), 1);
}

TEST_F(AnOpenLinkToP30i, ABadChecksumIsLoggedAndTheNextFrameCounts) {
    // Only the first reply gets a wrong checksum.
    device->corrupt_checksums(1);
    device->set_reply_prefix({});
    ASSERT_TRUE(request_state(*link, events_tx));
    ASSERT_TRUE(receive_until(*link, [&] {
        for (auto& l : log_lines(events())) lines.push_back(l);
        return std::find(lines.begin(), lines.end(), "! пакет 0101 с неверной контрольной суммой") != lines.end();
    }, 2000ms));
    ASSERT_GE(lines.size(), 3u);
    // The received frame is logged just before the checksum complaint, which is the last line.
    EXPECT_EQ(lines[lines.size() - 2].rfind("← 09ff00000101", 0), 0u);
    // The next request gets an intact frame, which decodes to a state.
    EXPECT_TRUE(next_state());
}

TEST_F(AnOpenLinkToP30i, AMegabyteOfNoiseKeepsTheBufferWithinItsCap) {
    // 1 << 20 is 1,048,576 bytes.
    protocol::Bytes noise(1 << 20);
    std::uint32_t x = 12345;
    for (auto& b : noise) {
        // A fixed seed makes the same bytes on every run; shifting by 16 takes a middle byte of
        // the 32-bit value.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
        if (b == 0x09) b = 0x0A;  // no header can start inside the noise
    }
    device->inject(noise);
    // The answer queues behind the noise, so it arrives only after all of it was read.
    auto state = next_state(10000ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, device->state());
    EXPECT_GE(largest_buffer, 65536u - 2048u);  // it did fill up to the cap …
    EXPECT_LE(largest_buffer, 65536u);          // … and never beyond
}

TEST_F(AnOpenLinkToP30i, EndlessFalseHeadersAndImpossibleLengthsCostOneByteEach) {
    protocol::Bytes hostile;
    // 20,000 headers of 9 bytes each make 180,000 bytes.
    for (int i = 0; i < 20000; ++i) {
        // Lengths 0xFFFF, 9 and 4097 are all impossible.
        hostile.insert(hostile.end(), {0x09, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01});
        // i % 3 cycles the three lengths: 0xFFFF, then 9, then 4097.
        const std::uint16_t length = i % 3 == 0 ? 0xFFFF : i % 3 == 1 ? 9 : 4097;
        hostile.push_back(static_cast<std::uint8_t>(length & 0xFF));
        hostile.push_back(static_cast<std::uint8_t>(length >> 8));
    }
    device->inject(hostile);
    auto state = next_state(5000ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, device->state());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("← ", 0) == 0; }), 1);
}

TEST_F(AnOpenLinkToP30i, TheDeviceClosingInTheMiddleOfAFrameFailsTheReceiveStep) {
    device->close_mid_frame();
    ASSERT_TRUE(request_state(*link, events_tx));
    // done never holds, so only a failing step ends the loop before 2 s.
    auto result = receive_until(*link, [] { return false; }, 2000ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "наушники закрыли соединение");
    EXPECT_EQ(result.error().kind(), ErrorKind::ConnectionReset);
}

TEST_F(AnOpenLinkToP30i, SendAllWritesEveryByteAndZeroBytesAtOnce) {
    // An empty send succeeds at once.
    EXPECT_TRUE(send_all(*link, {}));
    protocol::Bytes big(100000, 0x00);  // larger than the socket buffer: needs several writes
    auto sent = send_all(*link, big);
    EXPECT_TRUE(sent) << sent.error().full_text();
}

TEST_F(AnOpenLinkToP30i, ASendThatCannotFinishWithinASecondTimesOut) {
    // The stalled device stops reading, so the socket buffers fill and the send blocks.
    device->set_stalled(true);
    protocol::Bytes big(4 << 20, 0x00);  // far more than the socket buffers hold
    const auto start = Clock::now();
    auto sent = send_all(*link, big);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().full_text(), "таймаут отправки");
    EXPECT_EQ(sent.error().kind(), ErrorKind::Timeout);
    // The send deadline is about one second; the bounds allow for scheduling slack.
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 1300ms);
}

TEST_F(AnOpenLinkToP30i, RequestStateNotesTheTime) {
    const auto before = Clock::now();
    ASSERT_TRUE(request_state(*link, events_tx));
    // last_request is set at or after the moment the call began.
    EXPECT_GE(link->last_request, before);
    // A state request logs exactly one line: the frame it sent.
    EXPECT_EQ(log_lines(events()), std::vector<std::string>{"→ 08ee00000001010a0002"});
}

}  // namespace
}  // namespace hushlink::transport
