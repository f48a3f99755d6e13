#pragma once
// Test-only seam of KXRandom: while a ScopedRandomDraws lives, every draw of KXRandom (in any
// thread) takes its bytes from the queued values instead of the kernel, and running out of
// queued bytes aborts the test. Scopes do not nest.
//
// Only in the test-support target kx_crypto_testsupport, which also holds the KXRandom::fill
// of the test programs that link it: injected while a scope lives, the kernel's otherwise.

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
