#pragma once
// Test-only seam of KXRandom: while a ScopedRandomDraws lives, every draw of KXRandom (in any
// thread) takes its bytes from the queued values instead of the kernel, and running out of
// queued bytes aborts the test. Scopes do not nest.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace kx::testing {

class ScopedRandomDraws {
  public:
    ScopedRandomDraws();
    ~ScopedRandomDraws();
    ScopedRandomDraws(const ScopedRandomDraws&) = delete;
    ScopedRandomDraws& operator=(const ScopedRandomDraws&) = delete;

    // Queues raw bytes, handed out in order.
    void queueBytes(std::span<const std::uint8_t> bytes);
    // Queues 32-bit values exactly as KXRandom::uniform reads one draw.
    void queueUInt32(std::initializer_list<std::uint32_t> values);
    // Bytes queued but not yet drawn.
    std::size_t remaining() const;
};

}  // namespace kx::testing
