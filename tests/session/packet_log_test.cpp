// The packet log: which lines are unchanged polls, and that a full log drops
// those first, so the lines that tell something outlive hours of polling.

#include <gtest/gtest.h>

#include <algorithm>

#include "session/packet_log.hpp"

namespace hushlink::test {
namespace {

using session::LineKind;
using session::PacketLog;

// Captured frames: the state request (01 01), two state answers that differ
// in their last payload byte, the speaker's charging poll (01 04) and its
// answer, and a setting (01 87 with body 01).
constexpr const char* kAsk = "→ 08ee00000001010a0002";
constexpr const char* kStateA = "← 09ff00000101010c00aabb7c";
constexpr const char* kStateB = "← 09ff00000101010c00aabc7d";
constexpr const char* kAskCharging = "→ 08ee00000001040a0005";
constexpr const char* kCharging = "← 09ff00000101040b00011a";
constexpr const char* kSetting = "→ 08ee00000001870b00018a";

std::vector<LineKind> kinds(const PacketLog& log) {
    std::vector<LineKind> out;
    for (const auto& line : log.lines()) out.push_back(line.kind);
    return out;
}

struct KindCase {
    const char* name;
    std::vector<const char*> lines;
    std::vector<LineKind> kinds;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class LineKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(LineKinds, AsTheExchangeGoes) {
    PacketLog log;
    for (const char* line : GetParam().lines) log.add(line);
    EXPECT_EQ(kinds(log), GetParam().kinds);
}

using K = LineKind;
INSTANTIATE_TEST_SUITE_P(
    PacketLog, LineKinds,
    ::testing::Values(
        KindCase{"FirstAnswerTellsSomething", {kAsk, kStateA}, {K::Frame, K::Frame}},
        KindCase{"SameAnswerAgainIsAnUnchangedPoll", {kAsk, kStateA, kAsk, kStateA},
                 {K::Frame, K::Frame, K::UnchangedPoll, K::UnchangedPoll}},
        KindCase{"ANewAnswerTellsSomething", {kAsk, kStateA, kAsk, kStateA, kAsk, kStateB},
                 {K::Frame, K::Frame, K::UnchangedPoll, K::UnchangedPoll, K::Frame, K::Frame}},
        KindCase{"ARequestWaitsForItsAnswer", {kAsk, kStateA, kAsk}, {K::Frame, K::Frame, K::PollRequest}},
        KindCase{"ARequestNeverAnsweredShows", {kAsk, kStateA, kAsk, kAsk},
                 {K::Frame, K::Frame, K::Frame, K::PollRequest}},
        KindCase{"EachCommandHasItsOwnLastAnswer",
                 {kAsk, kStateA, kAskCharging, kCharging, kAsk, kStateA, kAskCharging, kCharging},
                 {K::Frame, K::Frame, K::Frame, K::Frame, K::UnchangedPoll, K::UnchangedPoll, K::UnchangedPoll,
                  K::UnchangedPoll}},
        KindCase{"AnAnswerInBetweenSettlesOnlyItsOwnRequest", {kAskCharging, kCharging, kAskCharging, kAsk, kCharging},
                 {K::Frame, K::Frame, K::UnchangedPoll, K::PollRequest, K::UnchangedPoll}},
        KindCase{"SettingsAndMessagesAreNotPolls",
                 {kSetting, kSetting, "RFCOMM-канал 10 открыт", "! пакет 0101 с неверной контрольной суммой", "→ 08ee"},
                 {K::Frame, K::Frame, K::Message, K::Message, K::Message}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketLogAnswers, ANewConnectionsFirstAnswerTellsSomething) {
    PacketLog log;
    for (const char* line : {kAsk, kStateA, kAsk}) log.add(line);
    const auto before = log.revision();
    log.forget_answers();
    EXPECT_NE(log.revision(), before);
    EXPECT_EQ(kinds(log), (std::vector<LineKind>{K::Frame, K::Frame, K::Frame})) << "the waiting request shows";
    log.add(kAsk);
    log.add(kStateA);
    EXPECT_EQ(log.lines().back().kind, K::Frame);
}

TEST(PacketLogRetention, ConnectionAndErrorLinesOutliveHoursOfPolling) {
    PacketLog log;
    log.add("Подключено: soundcore P30i (A3959) (канал 10)");
    log.add(kAsk);
    log.add(kStateA);
    // Ten hours of polls every 2 s, with a new state every ten minutes.
    for (int poll = 1; poll <= 18000; ++poll) {
        log.add(kAsk);
        log.add((poll / 300) % 2 == 0 ? kStateA : kStateB);
        if (poll == 9000) log.add("Ошибка: таймаут отправки кадра");
    }
    ASSERT_EQ(log.size(), session::kLogLimit);
    EXPECT_EQ(log.lines().front().text, "Подключено: soundcore P30i (A3959) (канал 10)");
    const auto error = std::find_if(log.lines().begin(), log.lines().end(),
                                    [](const auto& l) { return l.text == "Ошибка: таймаут отправки кадра"; });
    EXPECT_NE(error, log.lines().end());
    // Every change of state is still there: 60 answers and their requests,
    // after the first answer and its request.
    const auto changed = std::count_if(log.lines().begin(), log.lines().end(),
                                       [](const auto& l) { return l.kind == K::Frame; });
    EXPECT_EQ(changed, 2 + 2 * 60);
}

TEST(PacketLogRetention, WithoutUnchangedPollsTheOldestLineGoes) {
    PacketLog log(3);
    for (const char* line : {"1", kAsk, kStateA, "2"}) log.add(line);
    EXPECT_EQ(log.lines().front().text, kAsk);
    log.add(kAsk);     // still waiting: the oldest line goes
    log.add(kStateA);  // unchanged: its request, now an unchanged poll, goes
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(kinds(log), (std::vector<LineKind>{K::Frame, K::Message, K::UnchangedPoll}));
    log.add("3");
    EXPECT_EQ(kinds(log), (std::vector<LineKind>{K::Frame, K::Message, K::Message}));
    log.clear();
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace hushlink::test
