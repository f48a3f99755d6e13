// The per-datagram cost of the media path: one 1200-byte data packet decoded on receipt and
// encoded on sending, as the path manager's I/O thread does for every packet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>

#include "protocol/PathPacket.hpp"

namespace {

// Builds a datagram of size bytes in all. Nine are kept for what surrounds the payload, eight of
// them the tag, so 1200 leaves a payload of 1191. The size must be at least 9, as the unsigned
// subtraction would wrap below that.
kx::PathBytes dataPacket(std::size_t size) {
    kx::PathBytes payload(size - 9);
    // The byte counter wraps after 255, so the payload repeats every 256 bytes and a 1191-byte one
    // ends in 166.
    std::iota(payload.begin(), payload.end(), std::uint8_t{0});
    return kx::PathPacket(kx::PathPacket::Data{kx::PathTagBytes(8, 0x42), payload}).encoded();
}

void decodeAndEncode(benchmark::State& state) {
    const kx::PathBytes datagram = dataPacket(1200);
    for (auto _ : state) {
        auto packet = kx::PathPacket::tryDecode(datagram);
        benchmark::DoNotOptimize(packet);
        // Using packet unchecked relies on the datagram having come from encoded().
        kx::PathBytes out = packet->encoded();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    // The datagram counts once per iteration, though it is both decoded and encoded.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(decodeAndEncode)->Name("PathPacket/data1200/decode+encode");

void throwingDecode(benchmark::State& state) {
    const kx::PathBytes datagram = dataPacket(1200);
    for (auto _ : state) {
        // The input is well formed, so this times a successful decode.
        kx::PathPacket packet = kx::PathPacket::decode(datagram);
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(throwingDecode)->Name("PathPacket/data1200/decode");

void rejectOversize(benchmark::State& state) {
    const kx::PathBytes datagram(1401, 0xD1);
    kx::PathPacketError::Case failure;
    for (auto _ : state) {
        // The same failure variable takes the reason in each iteration.
        auto packet = kx::PathPacket::tryDecode(datagram, &failure);
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(rejectOversize)->Name("PathPacket/tryDecode/reject");

}  // namespace

namespace {
void encodeOnly(benchmark::State& state) {
    // Decoded once outside the loop, so only encoded() is timed.
    const kx::PathPacket packet = kx::PathPacket::decode(dataPacket(1200));
    for (auto _ : state) {
        kx::PathBytes out = packet.encoded();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encodeOnly)->Name("PathPacket/data1200/encode");
}  // namespace
