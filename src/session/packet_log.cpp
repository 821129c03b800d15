/*
 * Keeps the session's log lines and sorts each one as it arrives. add hands the text to classify,
 * which reads it as a frame. For an answer, classify compares the payload with the last one stored
 * for its command in polls_, and settle_request gives the waiting bodiless request the same kind.
 * Past the limit, drop_one removes unchanged polls before other lines. Every change bumps
 * revision_ and is reported to the observer as a LogOp, so a copy started from save() can replay
 * the changes through apply.
 */
#include "session/packet_log.hpp"

#include <algorithm>
#include <utility>

namespace hushlink::session {

void PacketLog::add(std::string text) {
    const LineKind kind = classify(text);
    // The text is copied, not moved: the observer below still sends it.
    lines_.push_back(LogLine{text, kind});
    while (lines_.size() > limit_) drop_one();
    ++revision_;
    if (observer_) observer_(LogOp{LogOp::Kind::Add, std::move(text)});
}

void PacketLog::clear() {
    lines_.clear();
    ++revision_;
    if (observer_) observer_(LogOp{LogOp::Kind::Clear, {}});
}

void PacketLog::apply(const LogOp& op) {
    switch (op.kind) {
        case LogOp::Kind::Add:
            // Replaying goes through the same methods, so an observer set on this log also hears
            // the replayed change.
            add(op.text);
            return;
        case LogOp::Kind::Clear:
            clear();
            return;
        case LogOp::Kind::ForgetAnswers:
            forget_answers();
            return;
    }
}

PacketLog::Saved PacketLog::save() const {
    Saved saved{lines_, {}};
    for (const auto& [command, poll] : polls_) {
        // An answer that never came is saved as nullopt, so restore recreates it as not answered
        // and the next answer of that command counts as a Frame.
        saved.answers[command] = poll.answered ? std::optional<protocol::Bytes>(poll.last) : std::nullopt;
    }
    return saved;
}

void PacketLog::restore(Saved saved) {
    lines_ = std::move(saved.lines);
    while (lines_.size() > limit_) lines_.pop_front();
    polls_.clear();
    for (auto& [command, answer] : saved.answers) {
        polls_[command] = Poll{answer.has_value(), answer.value_or(protocol::Bytes{})};
    }
    // The observer is not told: a restore is not replayed elsewhere.
    ++revision_;
}

void PacketLog::forget_answers() {
    polls_.clear();
    bool changed = false;
    for (LogLine& line : lines_) {
        if (line.kind != LineKind::PollRequest) continue;
        line.kind = LineKind::Frame;  // unanswered: worth seeing
        changed = true;
    }
    // The revision moves only if a line was reclassified, but the observer hears every call so a
    // copy forgets its answers too.
    if (changed) ++revision_;
    if (observer_) observer_(LogOp{LogOp::Kind::ForgetAnswers, {}});
}

LineKind PacketLog::classify(const std::string& text) {
    const auto frame = protocol::parse_frame_line(text);
    if (!frame) return LineKind::Message;
    switch (frame->direction) {
        case protocol::Direction::Sent:
            // A sent frame with a body is a command, not a poll, and settles nothing.
            if (!frame->body.empty()) return LineKind::Frame;
            // The request before this one got no answer: show it.
            settle_request(frame->command, LineKind::Frame);
            return LineKind::PollRequest;
        case protocol::Direction::Received: {
            // The first answer of a command creates an unanswered entry, so it is always a Frame.
            Poll& poll = polls_[frame->command];
            // If the last answer of a command was payload P and P arrives again, this answer and
            // its request become UnchangedPoll. A different payload makes both Frame.
            const bool same = poll.answered && poll.last == frame->body;
            const LineKind kind = same ? LineKind::UnchangedPoll : LineKind::Frame;
            settle_request(frame->command, kind);
            poll.answered = true;
            // The stored payload changes only when the answer differs.
            if (!same) poll.last = frame->body;
            return kind;
        }
    }
    return LineKind::Message;
}

void PacketLog::settle_request(protocol::CommandId command, LineKind kind) {
    // The request is one of the last few lines; nothing older can be waiting,
    // since every new request settles the one before it.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (it->kind != LineKind::PollRequest) continue;
        const auto frame = protocol::parse_frame_line(it->text);
        if (!frame || frame->command != command) continue;
        it->kind = kind;
        return;
    }
}

void PacketLog::drop_one() {
    const auto oldest_quiet = std::find_if(lines_.begin(), lines_.end(),
                                           [](const LogLine& l) { return l.kind == LineKind::UnchangedPoll; });
    // Falls back to the oldest line of any kind only when no UnchangedPoll is left.
    if (oldest_quiet != lines_.end()) {
        lines_.erase(oldest_quiet);
    } else {
        lines_.pop_front();
    }
}

}  // namespace hushlink::session
