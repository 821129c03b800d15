// The I/O worker on its real thread, against emulated devices over socketpairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness.hpp"
#include "protocol/catalogue.hpp"
#include "transport/emulated_device.hpp"
#include "transport/state_builder.hpp"
#include "transport/worker.hpp"

namespace hushlink::transport {
namespace {

using namespace hushlink::testing;
using protocol::Model;

constexpr const char* kMac = "aa:bb:cc:dd:ee:01";
constexpr const char* kCanonical = "AA:BB:CC:DD:EE:01";

Model by_id(std::string_view id) { return protocol::identity(*protocol::find_by_id(id)); }

// A worker connected to an emulated device on channel 10.
class AnOpenLink : public ::testing::Test {
protected:
    void connect(Model model, std::optional<Model> given = std::nullopt) {
        device = std::make_shared<EmulatedDevice>(model);
        dialer = std::make_shared<EmulatorDialer>(device, 10);
        handle = start_worker(dialer);
        events.emplace(handle.events);
        handle.commands.send(cmd::Connect{kMac, given, std::nullopt});
        auto connected = events->wait_for<ev::Connected>(3000ms);
        ASSERT_TRUE(connected) << events->transcript();
        device->wait_for_frames(1, 1000ms);
    }
    void TearDown() override {
        if (handle.commands.valid()) handle.commands.send(cmd::Shutdown{});
        if (events) events->wait_disconnected(3000ms);
    }

    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<EmulatorDialer> dialer;
    WorkerHandle handle;
    std::optional<EventReader> events;
};

TEST_F(AnOpenLink, ConnectSendsConnectingThenTheFirstStateBeforeConnected) {
    connect(Model::p30i());
    const auto& seen = events->seen();
    ASSERT_GE(seen.size(), 5u) << events->transcript();
    EXPECT_EQ(describe(seen[0]), std::string("Connecting(") + kCanonical + ")");
    EXPECT_EQ(describe(seen[1]), "Log(RFCOMM-канал 10 открыт)");
    EXPECT_EQ(describe(seen[2]), "Log(→ 08ee00000001010a0002)");
    EXPECT_EQ(describe(seen[3]).rfind("Log(← 09ff00000101", 0), 0u) << describe(seen[3]);
    ASSERT_TRUE(std::holds_alternative<ev::State>(seen[4]));
    EXPECT_EQ(std::get<ev::State>(seen[4]).state, device->state());
    ASSERT_EQ(seen.size(), 6u) << events->transcript();
    const auto& connected = std::get<ev::Connected>(seen[5]);
    EXPECT_EQ(connected.model, Model::p30i());
    EXPECT_EQ(connected.mac, kCanonical);
    EXPECT_EQ(connected.channel, 10);
}

}  // namespace
}  // namespace hushlink::transport
