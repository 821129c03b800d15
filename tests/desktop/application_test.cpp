// The single-instance service on a private dbus-daemon: the first start owns
// the name and answers org.freedesktop.Application as launchers call it; a
// later start hands its request over and ends; without a bus, or with an
// owner that does not answer, a start runs alone.

#include "desktop/application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace hushlink::desktop {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
using PlatformData = std::map<std::string, sdbus::Variant>;

std::vector<AppRequest> drain(Receiver<AppRequest>& requests) {
    std::vector<AppRequest> out;
    while (auto r = requests.try_recv()) out.push_back(*r);
    return out;
}

const AppRequest kActivate{};
AppRequest connect_to(std::string address) { return AppRequest{AppRequest::Kind::Connect, std::move(address), {}}; }

std::size_t entries_of(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ObjectPath, IsTheIdWithSlashes) {
    EXPECT_EQ(object_path(kAppId), "/io/github/hushlink");
    EXPECT_EQ(object_path("io.github.hushlink.Demo"), "/io/github/hushlink/Demo");
    EXPECT_EQ(object_path("org.example.my-app"), "/org/example/my_app");
}

class ABus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << bus_.error(); }

    ClaimOptions options(std::string app_id = std::string(kAppId)) const {
        ClaimOptions o;
        o.app_id = std::move(app_id);
        o.bus_address = bus_.address();
        return o;
    }

    // A start of the program: its requests go to `receiver`.
    Claim start(Receiver<AppRequest>& receiver, std::optional<AppRequest> forward, ClaimOptions o) {
        auto [sender, rx] = make_channel<AppRequest>();
        receiver = std::move(rx);
        return claim_instance(std::move(sender), std::move(forward), std::move(o));
    }

    // The first start, which must own the name.
    std::unique_ptr<AppService> first_start(ClaimOptions o) {
        Claim claim = start(first_requests_, kActivate, std::move(o));
        if (!std::holds_alternative<Claimed>(claim)) {
            ADD_FAILURE() << "the first start does not own the name";
            return nullptr;
        }
        return std::move(std::get<Claimed>(claim).service);
    }

    // Talks to the running instance as a desktop launcher does.
    std::unique_ptr<sdbus::IProxy> launcher(const std::string& app_id = std::string(kAppId)) {
        if (!client_) client_ = sdbus::createSessionBusConnectionWithAddress(bus_.address());
        return sdbus::createProxy(*client_, app_id, object_path(app_id));
    }

    std::vector<AppRequest> first_requests() {
        std::vector<AppRequest> got;
        // Calls are answered before their reply, so a drain right after one sees it.
        for (AppRequest& r : drain(first_requests_)) got.push_back(std::move(r));
        return got;
    }

    PrivateBus bus_;
    Receiver<AppRequest> first_requests_;
    std::unique_ptr<sdbus::IConnection> client_;
};

TEST_F(ABus, TheFirstStartAnswersLaunchersLikeAnApplication) {
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->running());
    auto app = launcher();

    app->callMethod("Activate").onInterface(kInterface).withArguments(PlatformData{});
    app->callMethod("Open").onInterface(kInterface).withArguments(std::vector<std::string>{"file:///tmp/x"},
                                                                   PlatformData{});
    app->callMethod("ActivateAction")
        .onInterface(kInterface)
        .withArguments(std::string("connect"),
                       std::vector<sdbus::Variant>{sdbus::Variant(std::string("aa-bb-cc-dd-ee-ff"))},
                       PlatformData{{"desktop-startup-id", sdbus::Variant(std::string("x"))}});
    EXPECT_EQ(first_requests(), (std::vector<AppRequest>{kActivate, kActivate, connect_to("aa-bb-cc-dd-ee-ff")}));

    // Anything else is refused and asks nothing of the window.
    struct Refused {
        const char* action;
        std::vector<sdbus::Variant> parameter;
    };
    const std::vector<Refused> refused = {
        {"connect", {}},
        {"connect", {sdbus::Variant(std::int32_t{5})}},
        {"connect", {sdbus::Variant(std::string("a")), sdbus::Variant(std::string("b"))}},
        // Not an address: refused as Device1.Connect refuses it, the link kept.
        {"connect", {sdbus::Variant(std::string("not-a-mac"))}},
        {"connect", {sdbus::Variant(std::string(20000, 'A'))}},
        {"quit", {}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.action);
        try {
            app->callMethod("ActivateAction")
                .onInterface(kInterface)
                .withArguments(std::string(r.action), r.parameter, PlatformData{});
            ADD_FAILURE() << "accepted";
        } catch (const sdbus::Error& e) {
            EXPECT_EQ(e.getName(), kInvalidArgs);
            EXPECT_LT(e.getMessage().size(), 300u) << "the whole input quoted back";
        }
    }
    EXPECT_TRUE(first_requests().empty());

    // Introspectable, as launchers and debugging tools expect.
    std::string xml;
    app->callMethod("Introspect").onInterface("org.freedesktop.DBus.Introspectable").storeResultsTo(xml);
    for (const char* needle : {"<interface name=\"org.freedesktop.Application\">", "<method name=\"Activate\">",
                               "<method name=\"Open\">", "<method name=\"ActivateAction\">",
                               "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>",
                               "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>"}) {
        EXPECT_NE(xml.find(needle), std::string::npos) << needle << "\n" << xml;
    }
}

TEST_F(ABus, ALaterStartHandsItsRequestOverAndEnds) {
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);

    struct Case {
        std::optional<AppRequest> forward;
        std::vector<AppRequest> received;
    };
    const std::vector<Case> cases = {
        {kActivate, {kActivate}},
        {connect_to("AA:BB:CC:DD:EE:FF"), {connect_to("AA:BB:CC:DD:EE:FF")}},
        {std::nullopt, {}},  // a hidden start without an address
    };
    for (const Case& c : cases) {
        Receiver<AppRequest> second_requests;
        const auto begin = std::chrono::steady_clock::now();
        Claim second = start(second_requests, c.forward, options());
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_TRUE(std::holds_alternative<Forwarded>(second));
        EXPECT_EQ(first_requests(), c.received);
        std::printf("  a later start took %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    }
    EXPECT_TRUE(service->running());
}

// Each program has its own name: the demo is never handed the real one's starts.
TEST_F(ABus, AnotherApplicationIdIsAnotherInstance) {
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);
    Receiver<AppRequest> demo_requests;
    Claim demo = start(demo_requests, kActivate, options("io.github.hushlink.Demo"));
    ASSERT_TRUE(std::holds_alternative<Claimed>(demo));
    launcher("io.github.hushlink.Demo")->callMethod("Activate").onInterface(kInterface).withArguments(PlatformData{});
    EXPECT_EQ(drain(demo_requests), std::vector<AppRequest>{kActivate});
    EXPECT_TRUE(first_requests().empty());
}

TEST_F(ABus, ShutdownGivesTheNameUpAndLeavesNoDescriptorOrThread) {
    const std::size_t fds = entries_of("/proc/self/fd");
    const std::size_t threads = entries_of("/proc/self/task");
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(entries_of("/proc/self/task"), threads + 1);
    service->shutdown();
    service->shutdown();
    EXPECT_FALSE(service->running());
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(entries_of("/proc/self/task"), threads);

    // The next start is the instance now.
    Receiver<AppRequest> next_requests;
    Claim next = start(next_requests, kActivate, options());
    EXPECT_TRUE(std::holds_alternative<Claimed>(next));
}

// More interfaces on the same object, as the device interface will be.
TEST_F(ABus, MoreInterfacesAreExportedOnTheSameObject) {
    ClaimOptions o = options();
    o.interfaces.push_back([](sdbus::IObject& object) {
        object.registerMethod("Ping").onInterface("io.github.hushlink.Test").implementedAs([] {
            return std::string("pong");
        });
    });
    auto service = first_start(std::move(o));
    ASSERT_NE(service, nullptr);
    std::string answer;
    launcher()->callMethod("Ping").onInterface("io.github.hushlink.Test").storeResultsTo(answer);
    EXPECT_EQ(answer, "pong");
    launcher()->callMethod("Activate").onInterface(kInterface).withArguments(PlatformData{});
    EXPECT_EQ(first_requests(), std::vector<AppRequest>{kActivate});
}

TEST_F(ABus, TheBusGoingAwayStopsTheService) {
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);
    bus_.kill();
    EXPECT_TRUE(test::wait_until([&] { return !service->running(); }, 5s));
    // The window hears that the session is over.
    const std::vector<AppRequest> closed{AppRequest{AppRequest::Kind::BusClosed, {}, {}}};
    EXPECT_EQ(first_requests(), closed);
    service->shutdown();
    EXPECT_TRUE(first_requests().empty());
}

TEST_F(ABus, AShutdownOfItsOwnIsNoBusClosing) {
    auto service = first_start(options());
    ASSERT_NE(service, nullptr);
    service->shutdown();
    bus_.kill();
    EXPECT_TRUE(first_requests().empty());
}

// The one test that waits out the call time-out (2 s): the name's owner never
// answers (a hung instance), so this start runs alone instead of waiting.
TEST_F(ABus, AnOwnerThatDoesNotAnswerLeavesThisStartAlone) {
    auto hung = sdbus::createSessionBusConnectionWithAddress(bus_.address());
    hung->requestName(std::string(kAppId));
    Receiver<AppRequest> requests;
    const auto begin = std::chrono::steady_clock::now();
    Claim claim = start(requests, kActivate, options());
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(std::holds_alternative<Standalone>(claim));
    const Error& reason = std::get<Standalone>(claim).reason;
    EXPECT_EQ(reason.message(), "уже запущенная программа (io.github.hushlink) не отвечает");
    // The cause in Russian, then the bus library's text.
    ASSERT_NE(reason.cause(), nullptr);
    EXPECT_EQ(reason.cause()->message(), "ответа нет — время ожидания истекло") << reason.full_text();
    ASSERT_NE(reason.cause()->cause(), nullptr);
    EXPECT_NE(reason.cause()->cause()->message().find("Timeout"), std::string::npos) << reason.full_text();
    EXPECT_LT(took, 5s);
}

// Through the environment, as the program finds its bus. (A bad address given
// directly would do as well, but sdbus-c++ 1.2 then leaks its bus object.)
TEST(WithoutABus, AStartRunsAloneAndSaysWhy) {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hushlink-test/bus");
    auto [sender, receiver] = make_channel<AppRequest>();
    Claim claim = claim_instance(std::move(sender), kActivate);
    ASSERT_TRUE(std::holds_alternative<Standalone>(claim));
    const Error& reason = std::get<Standalone>(claim).reason;
    EXPECT_EQ(reason.message(), "нет подключения к сессионной шине D-Bus");
    EXPECT_EQ(reason.full_text(),
              "нет подключения к сессионной шине D-Bus: сокет шины не найден — шина не запущена: "
              "[org.freedesktop.DBus.Error.FileNotFound] Failed to open bus (No such file or directory)");
}

}  // namespace
}  // namespace hushlink::desktop
