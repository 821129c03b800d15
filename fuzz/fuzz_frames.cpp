// Arbitrary bytes through the whole receive path: the stream is cut into
// chunks of varying size, fed into a receive buffer, cut into frames, and
// every frame with a good checksum is dispatched to the state decoder — once
// for a connection that still has to recognise its model and once for each
// model a user can name. The state each connection ends with then goes
// through the settings encoder, which reads the decoded buttons and noise
// block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/catalogue.hpp"
#include "protocol/frame.hpp"
#include "protocol/settings.hpp"
#include "protocol/state.hpp"

namespace {

using namespace hushlink;
using namespace hushlink::protocol;

void check(bool ok) {
    if (!ok) std::abort();
}

// Small deterministic generator for the chunk sizes, seeded from the input.
struct ChunkSizes {
    std::uint32_t x;
    std::size_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly small reads, now and then a full 2048-byte one.
        return (x & 7) == 0 ? 2048 : 1 + (x >> 8) % 97;
    }
};

std::vector<Frame> extract(std::span<const std::uint8_t> stream, std::uint32_t seed) {
    std::vector<Frame> frames;
    ReceiveBuffer buffer;
    ChunkSizes sizes{seed | 1};
    while (!stream.empty()) {
        const std::size_t n = std::min(sizes.next(), stream.size());
        feed(buffer, stream.first(n));
        stream = stream.subspan(n);
        check(buffer.size() < kBufferCap);
        while (auto frame = next_frame(buffer)) {
            check(frame->wire.size() >= kMinFrameLength && frame->wire.size() <= kMaxFrameLength);
            check(frame->payload.size() == frame->wire.size() - kMinFrameLength);
            check(frame->wire[0] == 0x09 && frame->wire[1] == 0xFF && frame->wire[4] == 0x01);
            if (frame->checksum_ok) frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

const std::vector<std::optional<Model>>& starting_models() {
    static const std::vector<std::optional<Model>> models = [] {
        std::vector<std::optional<Model>> m = {std::nullopt};
        for (const ModelInfo& e : entries()) m.push_back(identity(e));
        return m;
    }();
    return models;
}

const std::vector<Command>& probe_commands() {
    static const std::vector<Command> commands = {
        cmd::SetButton{Side::Left, Press::Single, 6, true}, cmd::SetButton{Side::Right, Press::Triple, 2, false},
        cmd::SetAmbient{Ambient::Transparency},           cmd::SetManualAnc{0},
        cmd::SetPreset{2},                                  cmd::SetSpeakerCustomEq{{90, 0, -90}},
        cmd::Raw{{0x01, 0x87}, {0x01}},
    };
    return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t seed = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8;
    const std::vector<Frame> frames = extract(std::span(data + 2, size - 2), seed);

    for (const std::optional<Model>& model : starting_models()) {
        Connection connection;
        connection.model = model;
        for (const Frame& frame : frames) {
            const DispatchResult result = dispatch(connection, frame.command, frame.payload);
            if (result.publish) check(connection.state.has_value());
            check(!(result.publish && result.log));
        }
        if (connection.state) {
            check(connection.model.has_value() && connection.state->model == *connection.model);
            const ModelInfo& entry = info(connection.state->model);
            for (const Command& command : probe_commands()) (void)encode_settings(command, &*connection.state, entry);
        }
    }
    return 0;
}
