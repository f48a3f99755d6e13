/*
 * Lets a test choose the bytes that KXRandom::fill returns. They wait in one process-wide queue
 * under a mutex, and an atomic flag decides per call between that queue and systemFill, so the
 * normal path does not take this lock. A test creates the scope, queues its bytes, then runs the
 * code that draws.
 */
#include "testsupport/ScopedRandomDraws.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "crypto/KXRandom.hpp"

namespace kx {
namespace {

// Injected draws, present only while a ScopedRandomDraws lives.
std::atomic<bool> injecting{false};
std::mutex injectedMutex;
std::deque<std::uint8_t> injected;

void injectedFill(std::span<std::uint8_t> out) {
    std::lock_guard lock(injectedMutex);
    // Checked before a byte is taken: a draw of 4 with 3 queued aborts instead of falling back to
    // system bytes.
    if (injected.size() < out.size()) {
        std::fprintf(stderr, "ScopedRandomDraws: %zu bytes drawn, %zu queued\n", out.size(),
                     injected.size());
        std::abort();
    }
    for (auto& byte : out) {
        byte = injected.front();
        injected.pop_front();
    }
}

}  // namespace

// Stands in for the shipping library's KXRandom::fill (crypto/KXRandomFill.cpp) in every
// program that links this target.
void KXRandom::fill(std::span<std::uint8_t> out) {
    if (injecting.load(std::memory_order_acquire))
        injectedFill(out);
    else
        systemFill(out);
}

namespace testing {

ScopedRandomDraws::ScopedRandomDraws() {
    std::lock_guard lock(injectedMutex);
    injected.clear();
    injecting.store(true, std::memory_order_release);
}

ScopedRandomDraws::~ScopedRandomDraws() {
    std::lock_guard lock(injectedMutex);
    injecting.store(false, std::memory_order_release);
    injected.clear();
}

void ScopedRandomDraws::queueBytes(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(injectedMutex);
    injected.insert(injected.end(), bytes.begin(), bytes.end());
}

void ScopedRandomDraws::queueUInt32(std::initializer_list<std::uint32_t> values) {
    for (std::uint32_t value : values) {
        std::uint8_t raw[4];
        // Keeps the machine's own byte order: 1 is queued as 01 00 00 00 on little-endian.
        // queueBytes takes the lock itself, so holding it here would deadlock.
        std::memcpy(raw, &value, sizeof raw);
        queueBytes(raw);
    }
}

std::size_t ScopedRandomDraws::remaining() const {
    std::lock_guard lock(injectedMutex);
    return injected.size();
}

}  // namespace testing
}  // namespace kx
