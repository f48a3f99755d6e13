#pragma once
// Test seam of SealedChannel: moves its send counter to a chosen value, so that tests reach the
// end of the sequence space without sealing 2^64 envelopes.

#include <cstdint>

#include "crypto/SealedChannel.hpp"

namespace kx::testing {

struct SealedChannelTestAccess {
    static void setNextSendSeq(SealedChannel& channel, std::uint64_t seq) {
        channel.nextSendSeq_ = seq;
    }
};

}  // namespace kx::testing
