#pragma once
// STUN probing over a socket shared with its creator: one Binding Request, sent again once with
// the same transaction id when the first wait of the time-out passes without an answer.

#include <memory>
#include <mutex>

#include "net/BoundUDPSocket.hpp"
#include "net/STUNProbingTransport.hpp"

namespace kx {

class SocketSTUNTransport final : public STUNProbingTransport {
  public:
    static constexpr int attempts = 2;
    static constexpr std::size_t receiveLimit = 2048;
    static constexpr int sliceMinMs = 10;
    static constexpr int sliceMaxMs = 200;

    explicit SocketSTUNTransport(std::shared_ptr<BoundUDPSocket> socket);

    std::optional<STUNMappedAddress> probe(const STUNTarget& target, int timeoutMs) override;

  private:
    std::shared_ptr<BoundUDPSocket> socket_;
    std::mutex lock_;  // held only around the send
};

}  // namespace kx
