// Throughput of the receive path.
//
//   BM_P30iStateFrames      feed + next_frame + dispatch over a stream of P30i
//                           state reports; items/s = frames decoded per second
//                           (goal: at least 1,000,000 per second).
//   BM_FeedIntoFalseHeaders one 2048-byte read fed into a buffer that already
//                           holds the given number of bytes of false headers
//                           (length field 0), then extraction until nothing is
//                           left to cut (goal: under 1 ms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>

#include "protocol/frame.hpp"
#include "protocol/state.hpp"

namespace {

using namespace hushlink::protocol;

Bytes incoming_frame(CommandId command, std::span<const std::uint8_t> payload) {
    const std::size_t length = payload.size() + kMinFrameLength;
    Bytes f = {0x09, 0xFF, 0x00, 0x00, 0x01, command[0], command[1], static_cast<std::uint8_t>(length & 0xFF),
               static_cast<std::uint8_t>(length >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (std::uint8_t b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

// A 91-byte P30i state report, as the earbuds send it.
Bytes p30i_payload() {
    Bytes p(91, 0);
    const std::uint8_t head[] = {0x01, 0x01, 0x0A, 0x07, 0x01, 0x00, '0', '3', '.', '1', '1', '0', '3', '.', '1', '1'};
    std::copy(std::begin(head), std::end(head), p.begin());
    const char serial[] = "3959C0FFEE123456";
    std::copy(serial, serial + 16, p.begin() + 16);
    p[32] = 0xFE;
    p[33] = 0xFE;
    for (std::size_t i = 34; i < 44; ++i) p[i] = 0x78;
    for (std::size_t i = 55; i < 63; ++i) p[i] = 0x66;
    const std::uint8_t tail[] = {0x07, 0x01, 0x35, 0x01, 0x01, 0x03, 0x07, 0x02, 0x00,
                                 0x01, 0x01, 0x00, 0x01, 0x02, 0x01, 0x00};
    std::copy(std::begin(tail), std::end(tail), p.begin() + 63);
    return p;
}

void BM_P30iStateFrames(benchmark::State& state) {
    constexpr std::size_t kFrames = 256;
    const Bytes one = incoming_frame(kStateCommand, p30i_payload());
    Bytes stream;
    for (std::size_t i = 0; i < kFrames; ++i) stream.insert(stream.end(), one.begin(), one.end());

    ReceiveBuffer buffer;
    Connection connection;
    std::size_t decoded = 0;
    for (auto _ : state) {
        // Socket reads deliver at most 2048 bytes at a time.
        for (std::size_t at = 0; at < stream.size(); at += 2048) {
            const std::size_t n = std::min<std::size_t>(2048, stream.size() - at);
            feed(buffer, std::span(stream).subspan(at, n));
            while (auto frame = next_frame(buffer)) {
                if (!frame->checksum_ok) continue;
                const DispatchResult r = dispatch(connection, frame->command, frame->payload);
                decoded += r.publish ? 1 : 0;
                benchmark::DoNotOptimize(r);
            }
        }
    }
    if (decoded != kFrames * static_cast<std::size_t>(state.iterations())) state.SkipWithError("a frame was lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(decoded));
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_P30iStateFrames);

void BM_FeedIntoFalseHeaders(benchmark::State& state) {
    const std::size_t held = static_cast<std::size_t>(state.range(0));
    // A header whose length field reads 0: it costs one byte and the search goes on.
    const std::uint8_t false_header[] = {0x09, 0xFF, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00};
    Bytes garbage;
    while (garbage.size() < held) garbage.push_back(false_header[garbage.size() % sizeof false_header]);
    Bytes read;
    while (read.size() < 2048) read.push_back(false_header[read.size() % sizeof false_header]);

    for (auto _ : state) {
        state.PauseTiming();
        ReceiveBuffer buffer;
        buffer.data = garbage;
        state.ResumeTiming();

        feed(buffer, read);
        std::size_t frames = 0;
        while (auto frame = next_frame(buffer)) ++frames;
        benchmark::DoNotOptimize(frames);
        benchmark::DoNotOptimize(buffer.data.data());
    }
}
// 64 KiB held: the read crosses the size cap and only the newest 4 KiB are
// searched. 62 KiB held: no cap, all 64 KiB are searched.
BENCHMARK(BM_FeedIntoFalseHeaders)->Arg(64 * 1024)->Arg(62 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
