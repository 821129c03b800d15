#pragma once
// The packet log of a session: the worker's frame and step lines and the
// session's own messages, at most kLogLimit lines.
//
// The worker polls the device's state every 2 s: a request without a body
// ("→ 08ee00000001010a0002") and the device's answer ("← 09ff00000101…").
// When the answer's payload is the one its command answered last time, the
// answer and the request that asked for it are an unchanged poll. A full log
// drops those first, so a connection or an error line outlives hours of
// polling, and a reader may hide them: they say only that nothing changed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frame.hpp"

namespace hushlink::session {

inline constexpr std::size_t kLogLimit = 600;

enum class LineKind : std::uint8_t {
    Message,        // not a frame: the session's own lines, the worker's steps and warnings
    Frame,          // a frame sent or received that told something
    PollRequest,    // a request without a body whose answer has not come yet
    UnchangedPoll,  // an answer like the last one of its command, or the request it answered
};

// Unchanged polls and requests still waiting for their answer: the lines a
// reader hides when it shows only what changed.
constexpr bool quiet_poll(LineKind kind) { return kind == LineKind::PollRequest || kind == LineKind::UnchangedPoll; }

struct LogLine {
    std::string text;
    LineKind kind = LineKind::Message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// One change of a log, as a copy kept elsewhere (the window process's) replays it.
struct LogOp {
    enum class Kind : std::uint8_t { Add, Clear, ForgetAnswers };
    Kind kind = Kind::Add;
    std::string text;  // Add's line
    friend bool operator==(const LogOp&, const LogOp&) = default;
};

class PacketLog {
public:
    // What a copy needs to go on as this log does: its lines and the last
    // answer of every command (which tells an unchanged poll).
    struct Saved {
        std::deque<LogLine> lines;
        std::map<protocol::CommandId, std::optional<protocol::Bytes>> answers;  // none: asked, never answered
        friend bool operator==(const Saved&, const Saved&) = default;
    };

    explicit PacketLog(std::size_t limit = kLogLimit) : limit_(limit) {}

    // Appends a line, then drops lines until at most `limit` remain: the
    // oldest unchanged poll first, the oldest line when there is none.
    void add(std::string text);
    void clear();
    // A connection begins or ends: its answers count as new whatever the last
    // connection's said, and a request still waiting will get no answer.
    void forget_answers();

    const std::deque<LogLine>& lines() const { return lines_; }
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // Changes whenever lines() does (a line added, dropped or reclassified).
    std::uint64_t revision() const { return revision_; }

    // Every add, clear and forget_answers, after it was applied.
    void observe(std::function<void(const LogOp&)> observer) { observer_ = std::move(observer); }
    // Replays a change of another log (the one save() was taken from).
    void apply(const LogOp& op);
    Saved save() const;
    void restore(Saved saved);

private:
    struct Poll {
        bool answered = false;   // `last` holds an answer
        protocol::Bytes last;    // the payload of the last answer
    };

    LineKind classify(const std::string& text);
    // The newest request of `command` still waiting becomes `kind`.
    void settle_request(protocol::CommandId command, LineKind kind);
    void drop_one();

    std::size_t limit_;
    std::deque<LogLine> lines_;
    std::map<protocol::CommandId, Poll> polls_;
    std::uint64_t revision_ = 0;
    std::function<void(const LogOp&)> observer_;
};

}  // namespace hushlink::session
