#pragma once
// PunchSocketLender: takes a socket away from the reader that normally drains it for the
// length of an easy-side punch run, and gives it back afterwards. The path manager lends its
// sockets this way.

#include <memory>

#include "net/BoundUDPSocket.hpp"

namespace kx {

class PunchSocketLender {
  public:
    virtual ~PunchSocketLender() = default;
    virtual void suspendSocket(const BoundUDPSocket& socket) = 0;
    virtual void resumeSocket(const BoundUDPSocket& socket) = 0;
};

}  // namespace kx
